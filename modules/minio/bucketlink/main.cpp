// bucketlink: the object-link issuer. Reads its three paths from the
// environment, then serves the tool "bucketlink.link" on standard input and
// output until the input ends. No options: it refuses any argument with
// status 2.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "modules/minio/bucketlink/server.h"
#include "sdk/catalogue/registry.h"
#include "sdk/stdio/no_arguments.h"
#include "sdk/stdio/session.h"

namespace {

int stop(const orvel::Error& err) {
  const std::string line = "[bucketlink] " + err.text() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::string why = orvel::stdio::NoArguments("bucketlink", argc, argv); !why.empty()) {
    const std::string line = "[bucketlink] " + why + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 2;
  }
  auto made = orvel::bucketlink::NewServer(orvel::bucketlink::EnvironmentValue);
  if (!made) return stop(made.error());
  // Calls still running on their tasks when the input ends keep using the
  // server until the process is gone, so it is never destroyed.
  static orvel::bucketlink::Server* const server = made->release();
  // The orvel's catalogue is assembled once, before serving.
  if (auto registry = orvel::catalogue::Assemble(); !registry) return stop(registry.error());
  // Tool calls may still run on their tasks when the input ends; the process
  // ends without running exit handlers, which would free libraries' state
  // (OpenSSL's, for one) under those calls.
  if (orvel::Error err = orvel::stdio::Serve({orvel::bucketlink::LinkTool(*server)})) std::_Exit(stop(err));
  std::_Exit(0);
}

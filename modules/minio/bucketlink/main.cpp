// bucketlink: the object-link issuer. Reads its three paths from the
// environment, then serves the tool "bucketlink.link" on standard input and
// output until the input ends. No options: --help and --version answer and
// end it, any other argument is refused with status 2 before anything is
// served.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "modules/minio/bucketlink/server.h"
#include "sdk/catalogue/registry.h"
#include "sdk/cli/command_line.h"
#include "sdk/stdio/session.h"

namespace {

int stop(const orvel::Error& err) {
  const std::string line = "[bucketlink] " + err.text() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  auto app = orvel::cli::App("bucketlink",
                             "The object-link issuer, a module: a node runtime starts it on its standard input and "
                             "output. It takes no options; BUCKETLINK_CONFIG, ORVEL_MINIO_LINKS and ORVEL_RECEIVES "
                             "name its files.");
  if (auto ended = orvel::cli::Parse(*app, argc, argv)) return *ended;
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

// catalogue-dump: assembles the catalogue as a module program does at start
// and prints the whole registry on standard output as one JSON document, so
// that developers can read it and compare one build's catalogue with
// another's.
#include <cstdio>
#include <string>

#include "sdk/catalogue/registry.h"
#include "sdk/catalogue/registry_json.h"
#include "sdk/cli/command_line.h"

int main(int argc, char** argv) {
  auto app = orvel::cli::App("catalogue-dump",
                             "Prints the catalogue of seats and verbs, assembled as a module assembles it, as JSON.");
  if (auto ended = orvel::cli::Parse(*app, argc, argv)) return *ended;
  auto registry = orvel::catalogue::Assemble();
  if (!registry) {
    std::fprintf(stderr, "catalogue-dump: %s\n", registry.error().text().c_str());
    return 1;
  }
  std::string out = orvel::catalogue::RegistryJson(**registry);
  out += '\n';
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "catalogue-dump: cannot write the registry to standard output\n");
    return 1;
  }
  return 0;
}

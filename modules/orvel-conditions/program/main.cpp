// orvel-conditions: the conditions keeper, a module started by the node
// runtime on its standard input and output. No options (it refuses any
// argument with status 2); it serves until its input ends.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "modules/orvel-conditions/program/start.h"
#include "sdk/catalogue/registry.h"
#include "sdk/stdio/no_arguments.h"
#include "sdk/stdio/session.h"
#include "views/context.h"

int main(int argc, char** argv) {
  using namespace orvel;
  if (std::string why = stdio::NoArguments("orvel-conditions", argc, argv); !why.empty()) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 2;
  }
  // The orvel's catalogue is assembled once, before serving; a fault in its
  // tables stops the module at once.
  if (auto registry = catalogue::Assemble(); !registry) {
    std::fprintf(stderr, "%s\n", registry.error().text().c_str());
    return 1;
  }
  auto keeper = conditions::NewKeeper();
  auto reader = conditions::NewViews(keeper);
  std::thread([keeper, reader] {
    stdio::Served().Wait();
    reader->Start(views::Context::Background());
    conditions::Keep(keeper, reader);
  }).detach();
  // Tool calls and watches may still run on their tasks when the input
  // ends; the process ends without running exit handlers, which would tear
  // down state those tasks still use.
  if (Error err = stdio::Serve(conditions::AllTools(keeper, reader))) {
    std::fprintf(stderr, "%s\n", err.text().c_str());
    std::_Exit(1);
  }
  std::_Exit(0);
}

// orvel-conditions: the conditions keeper, a module started by the node
// runtime on its standard input and output. No options: --help and
// --version answer and end it, any other argument is refused with status 2
// before anything is served; it serves until its input ends.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "modules/orvel-conditions/program/start.h"
#include "sdk/catalogue/registry.h"
#include "sdk/cli/command_line.h"
#include "sdk/stdio/session.h"
#include "views/context.h"

int main(int argc, char** argv) {
  using namespace orvel;
  auto app = cli::App("orvel-conditions",
                       "The conditions keeper, a module: a node runtime starts it on its standard input and output. "
                       "It takes no options; its settings come from the runtime.");
  if (auto ended = cli::Parse(*app, argc, argv)) return *ended;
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

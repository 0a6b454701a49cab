// The control lines of the program orvel-node: one command per line on its
// standard input, for demonstrations.
//
//   call <tool> [<json-args>]    call the module's tool (as the caller set last)
//   caller <name>                the caller proven in later calls ("operator" at first)
//   put <state> <key> <json>     write an entry as its owner would
//   delete <state> <key>         delete an entry
//   get <state> <key>            show an entry
//   keys <state>                 show a state's keys
//   publish <topic> <json>       deliver an event to the module's subscriptions
//   refuse <method> <count> <text>  answer the module's next <count> requests of
//                                the method with an error of that text, undone
//                                (for tests of how the module bears it)
//   refuse-every <method> <n> <text>  the same for every nth request of the
//                                method from now on
//   refused                      show how many requests were refused so far
//   quit                         end the module and the program (so does the end of input)
//
// Blank lines and lines starting with "#" are skipped. Pure functions, safe
// from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/base/error.h"

namespace orvel::node {

struct Command {
  std::string verb;
  std::vector<std::string> words;  // the words after the verb, before any JSON
  std::string json;                // the JSON text at the end, empty when none
                                   // (for "refuse" and "refuse-every", the
                                   // refusal's text)
};

// The command of one line; none for a blank line or a comment; an error
// naming what is wrong for anything else that is not a command.
Result<std::optional<Command>> ParseCommand(std::string_view line);

}  // namespace orvel::node

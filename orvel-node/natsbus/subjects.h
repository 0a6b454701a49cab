// Subjects: how the bus's topics, patterns and asks are named on NATS.
//
//   - An event travels on its topic as the subject. A topic with an empty
//     part, a blank or a wildcard part ("*", ">") cannot: NATS delivers the
//     first to nobody and refuses the others.
//   - A topic pattern is subscribed as the narrowest NATS subjects that hold
//     every topic it matches: "*" is NATS's one-token wildcard; "#" and "**"
//     have no NATS form, so the pattern is cut before the first of them and
//     ">" put after the prefix, with the bare prefix too when the pattern
//     also matches it. A literal ">" part becomes "*". What arrives is
//     filtered with the sdk's TopicMatches.
//   - An ask is a request on
//       orvel.ask.<module>.<tool>.<asking-node>.<asking-module>
//     or, when it names the node that must serve it ("<module>.<tool>@<node>"),
//       orvel.ask-on.<node>.<module>.<tool>.<asking-node>.<asking-module>
//     where <tool> is the tool's name with "%" written "%25" and "." written
//     "%2E", so that it is one token. The caller is the subject's last two
//     tokens, each made of ASCII letters, digits, "_" and "-": a server's
//     subject permissions can pin each node's credentials to the asks that
//     end with its own node. The runtime that runs <module> serves the first
//     form in the queue group "orvel.ask.<module>" (one of its runtimes
//     answers) and the second for its own node.
//
// Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sdk/base/error.h"

namespace orvel::node::natsbus {

// Whether `name` (a node's or a module's) is made of ASCII letters, digits,
// "_" and "-" only, as the subjects of asks and the callers they prove need.
bool NameToken(std::string_view name);

// Whether `topic` can be published on; why not as the error.
Error CheckTopic(std::string_view topic);
// Whether `topic` lies where asks and their answers travel, which events
// may not take.
bool Reserved(std::string_view topic);
// The NATS subjects to subscribe for `pattern`; fails on a pattern with an
// empty part or a blank.
Result<std::vector<std::string>> SubjectsOf(std::string_view pattern);

// One token for a tool's name, and back.
std::string ToolToken(std::string_view tool);
Result<std::string> ToolOfToken(std::string_view token);

// The subject of an ask of `tool` of `module` (on `node`, or anywhere when
// empty) by `askingModule` of `askingNode`.
Result<std::string> AskSubject(std::string_view module, std::string_view tool, std::string_view node,
                               std::string_view askingNode, std::string_view askingModule);
// The subjects the runtime of `node` serves the asks of `module` on.
std::string ServedAnywhere(std::string_view module);  // with the queue group QueueOf(module)
std::string ServedOn(std::string_view node, std::string_view module);
std::string QueueOf(std::string_view module);

// An ask as its subject names it.
struct AskedBy {
  std::string module;
  std::string tool;
  std::string node;    // empty: wherever the module runs
  std::string caller;  // asking node, ".", asking module
};
// Reads an ask's subject; fails when it is not one of the two forms.
Result<AskedBy> ParseAskSubject(std::string_view subject);

}  // namespace orvel::node::natsbus

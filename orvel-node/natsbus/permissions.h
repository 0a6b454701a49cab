// Permissions: the nats-server authorization of an orvel, derived from
// what each node runs, so that each node's user may do only what its
// modules need.
//
// The world is one JSON object:
//
//   {"nodes": [{"node": "node-a", "modules": ["orvel-conditions"]}, ...],
//    "operators": ["operator"],
//    "modules": {"orvel-conditions": {"states": ["conditions", ...],
//                                     "follows": ["orvel-self-check.findings", ...],
//                                     "hears": ["orvel-delivery-assigner.views.wants", ...]}, ...}}
//
// A module's "states" are its own kept states, "follows" the states of
// other modules it reads, "hears" the topics it subscribes to (NATS
// subjects: "*" one token, ">" the rest). A node's user may then:
//   - subscribe to its own inbox prefix "_INBOX.<node>.>", to the asks of
//     the modules it runs (orvel.ask.<module>.>, orvel.ask-on.<node>.<module>.>),
//     to their own topics (<module>, <module>.>) and to what they hear; answer the asks it received (allow_responses);
//   - publish asks whose asker tokens are its own (orvel.ask.*.*.<node>.<module>,
//     orvel.ask-on.*.*.*.<node>.<module>), its modules' seat subjects
//     (orvel.seat.<module>.>) and topics (<module>.>, view events among them);
//   - on JetStream, write the buckets of its modules' states ($KV.<bucket>.>),
//     create them, and read them and the buckets its modules follow: stream
//     information, direct and plain gets, consumers made and looked at, flow
//     control. A followed bucket may be created too (empty, as its owner
//     would make it), so a reader need not wait for its owner's first write.
//     Nothing else: no deletion of streams or consumers, no purge, no
//     account-wide API.
// An operator's user may publish asks as "<operator>.<name>" and read its
// own inbox "_INBOX.<operator>.>", nothing else.
//
// So what a subject says of its sender is proven by the server: a view
// event on "<owner>.views.<state>" comes from a node running the owner, a
// seat event on "orvel.seat.<module>.>" from one running that module, an
// ask's caller is its asker tokens. A node header or a body field proves
// nothing.
//
// Passwords are not in the output: each user's password is the server's
// environment variable ORVEL_PASSWORD_<NAME> (letters upper case, "-" as
// "_"), so the file can be kept and shown.
//
// Pure functions, safe from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/base/error.h"

namespace orvel::node::natsbus {

struct ModuleNeeds {
  std::vector<std::string> States;
  std::vector<std::string> Follows;
  std::vector<std::string> Hears;
};

struct NodeRuns {
  std::string Node;
  std::vector<std::string> Modules;
};

struct World {
  std::vector<NodeRuns> Nodes;
  std::vector<std::string> Operators;
  std::map<std::string, ModuleNeeds> Modules;
};

// Reads and checks a world: names are bus tokens, every module a node runs
// is described, a followed state names its owner.
Result<World> ReadWorld(std::string_view json);

// The environment variable holding a user's password.
std::string PasswordVariable(std::string_view user);

// The authorization block for nats-server's configuration.
Result<std::string> PermissionsConf(const World& world);

}  // namespace orvel::node::natsbus

// BusBackend: what carries the runtime's bus beyond its own process: topic
// subscriptions, events, asks served by the runtime that runs the asked
// module, with the asker proven by how the ask travels. The Bus (bus.h)
// keeps to one process when it has none; with one (the NATS bus,
// natsbus/nats_bus.h), every event, seat publication and ask goes through
// it, those between modules of one runtime included.
//
// Thread safety: every operation may be called from any thread once Start
// returned. The hooks are called on the backend's threads, never with a
// lock of the caller held, and not after Stop returned.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "sdk/base/error.h"

namespace orvel::node {

// One event as the bus carries it.
struct BusEvent {
  std::string topic;
  std::string body;  // JSON text
  std::map<std::string, std::string> headers;
  std::string node;  // where it was published
};

// An ask's outcome: the tool's JSON answer, or its failure text.
struct AskOutcome {
  bool failed = false;
  std::string text;
};
using AskDone = std::function<void(AskOutcome)>;

// An ask that reached a module this runtime serves.
struct IncomingAsk {
  std::string module;
  std::string tool;    // as the asker named it
  std::string caller;  // the asking node, "." and the asking module
  std::string body;    // JSON text
};

class BusBackend {
 public:
  using SubscriptionID = std::uint64_t;
  struct Hooks {
    // An event on the subscription `id`; it may also match others.
    std::function<void(SubscriptionID id, BusEvent event)> event;
    // An ask for a module served here; `done` answers it, once, from any thread.
    std::function<void(IncomingAsk ask, AskDone done)> ask;
  };

  virtual ~BusBackend() = default;

  // Starts carrying for the runtime of `node`.
  virtual Error Start(const std::string& node, Hooks hooks) = 0;
  // Stops: no hook is called once it returns, asks waiting are failed.
  virtual void Stop() = 0;

  // Events whose topic matches `pattern` (the sdk's topic patterns) reach
  // the event hook under the returned id, at least those; the Bus filters.
  virtual Result<SubscriptionID> Subscribe(const std::string& pattern) = 0;
  virtual void Unsubscribe(SubscriptionID id) = 0;
  // Fails on a topic that cannot travel.
  virtual Error Publish(const BusEvent& event) = 0;

  // Serves the asks of `module` on this node, from here on, until Unserve.
  virtual Error Serve(const std::string& module) = 0;
  virtual void Unserve(const std::string& module) = 0;
  // Asks `tool` of `module` (on `node`, or wherever it runs when empty) as
  // the module `asker` of this node; `done` is called once.
  virtual void Ask(const std::string& module, const std::string& tool, const std::string& node,
                   const std::string& asker, const std::string& body, AskDone done) = 0;
};

}  // namespace orvel::node

// Bus: the runtime's bus between its modules: subscriptions ("orvel/subscribe")
// and the events delivered on them ("orvel/event"), asks of another
// module's tool ("orvel/ask") with the asker proven in "_meta"
// "orvel/caller" as its node, "." and its name, seat publications
// ("orvel/seat.publish"), which are logged and delivered as events on their
// subject, and the calls of a module's tools by the runtime's own callers.
//
// Without a backend the bus reaches one node: asks of a seat, or of a
// module on another node or not running here, are refused with "no
// responders". With a backend (bus_backend.h) every event, seat publication
// and ask of a module goes through it, and the asks it brings for the
// modules served here reach their tools; asks of a seat are refused alike.
// Bodies, answers and publications pass the payload limit of payload.h.
//
// A backend may bring one event on several of a module's subscriptions; it
// reaches the module once, on the first of its patterns that matches.
//
// Thread safety: every operation may be called from any thread. The
// publication observer is called with the log's lock held, in order; it
// must not call back into the bus.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvel-node/bus_backend.h"
#include "orvel-node/module_link.h"
#include "orvel-node/progress.h"
#include "orvel-node/wire.h"
#include "sdk/base/error.h"
#include "sdk/json/raw.h"

namespace orvel::node {

// One "orvel/seat.publish" of a module.
struct Publication {
  std::string module;
  std::string subject;
  json::Raw body;
  std::string id;
};

class Bus {
 public:
  // `backend` may be null (one process). The log keeps the latest `keep`
  // publications, and at most ModuleLink::kMostKeptBytes of their bodies
  // (ModuleLink::kKeepEverything: all).
  Bus(std::string node, ModuleLink& link, Progress& progress, std::function<void(const Publication&)> onPublication,
      std::shared_ptr<BusBackend> backend = nullptr, std::size_t keep = ModuleLink::kKeepEverything,
      metrics::RuntimeMetrics* metrics = nullptr);
  // Stops the backend: nothing reaches the link afterwards.
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // The modules' requests.
  void Subscribe(const Reply& reply, const json::RawObject& params);
  void Ask(const Reply& reply, const json::RawObject& params);
  void PublishSeat(const Reply& reply, const json::RawObject& params);
  // Serves the asks of a module attached now (through the backend).
  void Attached(const std::string& module);
  // Forgets the subscriptions of a module that ended.
  void Forget(const LinkedModule& m);

  // Delivers an event on `topic` (body checked as JSON) to every module
  // subscribed to a matching pattern, once per module; `node` empty: this
  // bus's node.
  Error Publish(const std::string& topic, std::string_view body, const std::map<std::string, std::string>& headers,
                const std::string& node);
  // Calls a module's tool as `caller` (empty: no "_meta") and waits for
  // the answer, at most `timeout`.
  Result<CallAnswer> CallTool(const std::string& module, const std::string& tool, std::string_view arguments,
                              const std::string& caller, std::chrono::milliseconds timeout);
  // The publications kept, oldest first; how many there were in all.
  std::vector<Publication> Publications();
  std::size_t PublicationCount();
  std::vector<std::string> Subscriptions(const std::string& module);

 private:
  struct Subscribed {
    std::string pattern;
    BusBackend::SubscriptionID id = 0;  // the backend's; 0 without one
  };
  struct Owner {
    std::weak_ptr<LinkedModule> module;
    std::size_t index = 0;  // of the module's patterns
  };

  void deliver(const std::string& topic, std::string_view body, const std::map<std::string, std::string>& headers,
               const std::string& node);

  const std::string node_;
  ModuleLink& link_;
  Progress& progress_;
  std::function<void(const Publication&)> onPublication_;
  std::shared_ptr<BusBackend> backend_;
  Error backendError_;  // why the backend did not start

  void subscribeThrough(const Reply& reply, std::string pattern);
  void hear(BusBackend::SubscriptionID id, BusEvent event);
  void serveAsk(IncomingAsk ask, AskDone done);

  std::mutex patternsMu_;  // guards patterns_ and owners_
  std::unordered_map<const LinkedModule*, std::vector<Subscribed>> patterns_;
  std::unordered_map<BusBackend::SubscriptionID, Owner> owners_;

  void logLocked(const Publication& p);

  const std::size_t keep_;
  metrics::RuntimeMetrics* const metrics_;
  std::mutex publicationsMu_;  // guards publications_ and published_
  std::deque<Publication> publications_;
  std::size_t published_ = 0;
  std::size_t keptBytes_ = 0;  // of the bodies publications_ holds
};

}  // namespace orvel::node

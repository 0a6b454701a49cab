// NatsBus: the runtime's bus carried on core NATS (subjects.h names the
// subjects), so that the modules of runtimes on many nodes, connected to
// one server or cluster, hear each other's events, ask each other's tools
// and publish on their seats where any NATS client reads them.
//
//   - Events: the body is the message's data; the node it comes from is the
//     header Orvel-Node and the event's own headers are headers of the same
//     names. A message without Orvel-Node (from another client) comes from
//     node "".
//   - Asks: a request whose reply is the tool's JSON answer, or, with the
//     header Orvel-Failed, the tool's failure text. The caller is read from
//     the subject alone; a request on a subject that does not parse is
//     refused, one without a reply subject dropped. Nobody serving gives
//     "nats: no responders available for request"; no answer within
//     AskWait gives the module library's own time-out text.
//   - When the connection to the server drops, the asks waiting for an
//     answer fail at once with "the bus lost its server before the answer
//     came" (the tool may have run), and asks made while it is away are
//     undelivered ("nats: no responders available for request").
//   - A publication, subscription or ask the server's permissions refuse
//     fails at once with "the bus refused ...", the server's text naming
//     the subject (jetstream/refusal.h), and is logged. The first
//     publication on each subject waits for the server's word; later ones
//     on a subject found permitted go out without waiting.
//   - Topics where asks travel ("orvel.ask.", "orvel.ask-on.", "_INBOX.")
//     take no event.
//
// The connection reconnects by itself; subscriptions and served asks are
// made again by libnats.
//
// Thread safety: every operation may be called from any thread at once.
// Hooks run on libnats' threads; Stop waits for those running.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nats/nats.h>

#include "orvel-node/bus_backend.h"
#include "orvel-node/diagnostics.h"
#include "orvel-node/jetstream/server_login.h"
#include "sdk/base/error.h"

namespace orvel::node::natsbus {

// The header naming the node an event comes from.
inline constexpr const char* kNodeHeader = "Orvel-Node";
// The header marking an ask's answer as the tool's failure text.
inline constexpr const char* kFailedHeader = "Orvel-Failed";

// The server and the login (ServerLogin's members), then the bus's own.
struct NatsBusOptions : jetstream::ServerLogin {
  // How long an ask waits for its answer: less than the module's own 60 s,
  // so that the module hears why.
  std::chrono::milliseconds AskWait{59000};
  // Diagnostic lines (without newline); standard error as diagnostics.h
  // writes them when not set.
  std::function<void(std::string_view)> Log;

  const jetstream::ServerLogin& Login() const { return *this; }
};

class NatsBus final : public BusBackend {
 public:
  // Fails on an unusable URL or an unreadable file. A server that is not
  // there yet is not a failure: the connection is made when it answers.
  static Result<std::shared_ptr<NatsBus>> Connect(NatsBusOptions options);
  ~NatsBus() override;

  Error Start(const std::string& node, Hooks hooks) override;
  void Stop() override;
  Result<SubscriptionID> Subscribe(const std::string& pattern) override;
  void Unsubscribe(SubscriptionID id) override;
  Error Publish(const BusEvent& event) override;
  Error Serve(const std::string& module) override;
  void Unserve(const std::string& module) override;
  void Ask(const std::string& module, const std::string& tool, const std::string& node, const std::string& asker,
           const std::string& body, AskDone done) override;

  // Whether the connection to the server is up now; how often it was made
  // again after losing the server, and how long it has been without one.
  bool Connected() const;
  std::uint64_t Reconnects() const;
  std::chrono::nanoseconds Disconnected() const;
  // The URL of the server the connection is on now; empty while away. With
  // the URLs of several servers of a cluster, it moves to another when its
  // server goes, and makes its subscriptions again there.
  std::string ConnectedUrl() const;

  struct Connection;  // the libnats connection, kept while answers may still go out
  struct Listener;    // what one libnats subscription's callback needs
  // What a subscription's completion callback holds: its listener, kept
  // until libnats calls no callback of the subscription any more.
  struct Completion {
    NatsBus* bus;
    std::shared_ptr<Listener> listener;
  };

 private:
  struct Waiting {
    AskDone done;
    std::chrono::steady_clock::time_point deadline;
  };

  explicit NatsBus(NatsBusOptions options);
  void log(diagnostics::Level level, std::string_view line);
  Result<natsSubscription*> subscribe(const std::string& subject, const std::string& queue,
                                      std::shared_ptr<Listener> listener);
  // Ends the subscriptions and waits until the server has ended them.
  void endSubscriptions(const std::vector<natsSubscription*>& subs);
  // Whether the server refused what was just published on `subject`: the
  // first publication on a subject waits a round trip for the server's
  // word (jetstream/refusal.h), later ones only look at the connection's
  // last error.
  Error refusal(const std::string& subject, const std::string& doing);
  void onEvent(SubscriptionID id, natsMsg* msg);
  void onAsk(const std::string& module, natsMsg* msg);
  void onReply(natsMsg* msg);
  void expire();
  void onDisconnected();
  static void onComplete(void* closure);

  NatsBusOptions options_;
  std::shared_ptr<Connection> conn_;

  // Held shared while a hook runs; Stop takes it alone.
  std::shared_mutex gate_;
  bool stopped_ = false;  // under gate_
  std::string node_;
  Hooks hooks_;

  std::mutex mu_;  // guards the members below
  SubscriptionID nextID_ = 0;
  std::map<SubscriptionID, std::vector<natsSubscription*>> subscriptions_;
  std::map<std::string, std::vector<natsSubscription*>> served_;
  std::string inbox_;
  natsSubscription* replies_ = nullptr;
  std::uint64_t nextAsk_ = 0;
  std::map<std::uint64_t, Waiting> waiting_;
  std::condition_variable waitingChanged_;
  bool ending_ = false;
  std::thread expirer_;

  std::mutex permittedMu_;  // guards permitted_
  std::set<std::string> permitted_;

  std::mutex completeMu_;  // guards open_
  std::condition_variable completed_;
  int open_ = 0;  // subscriptions whose handler may still run
};

}  // namespace orvel::node::natsbus

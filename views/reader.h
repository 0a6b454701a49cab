// Reader: the first views a module keeps of states other modules own. It
// holds one Follower per followed state, wires each to the bus (the owner's
// tool is asked for pages, the owner's view events are heard on
// "<owner>.views.<state>"), writes a finding of its own while an owner stays
// silent past the bound and deletes it when the owner answers, hands each
// picture and its changes to whoever watches it, and serves two tools that
// show where each first view stands and ask one again by hand.
//
// A followed state is named "<owner>.<state>" everywhere outside this file.
//
// Thread safety: make a reader with Reader::Make, set its configuration
// fields, Follow its states and then Start it once, all from one thread.
// After that Follows, Watch, Statuses and the tools may be called from any
// thread at once. The reader's lock guards its maps and is never held while
// a follower, a watcher, Changed, the findings sink, the bus or Logf is
// called. Tasks the reader starts keep it alive until they end.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "sdk/base/error.h"
#include "sdk/json/raw.h"
#include "sdk/json/value.h"
#include "sdk/stdio/session.h"
#include "views/context.h"
#include "views/findings.h"
#include "views/follow.h"
#include "views/views.h"

namespace orvel::views {

// The name of a state's view events: "views." + state. They are heard on
// the owner's name, "." and this.
std::string EventName(std::string_view state);

// Where a reader's findings go. Called from any of the reader's tasks; an
// implementation must be as safe as that needs.
class FindingsSink {
 public:
  virtual ~FindingsSink() = default;
  virtual Error Put(const std::string& key, const std::string& value) = 0;
  virtual Error Delete(const std::string& key) = 0;
};

class Reader : public std::enable_shared_from_this<Reader> {
 public:
  // Takes every key of a picture and then every change of it.
  using WatchHandler = std::function<void(const std::string& key, const json::Raw& value, bool deleted)>;
  using ChangedFunc =
      std::function<void(const std::string& followed, const std::string& key, const json::Raw& value, bool deleted)>;

  static std::shared_ptr<Reader> Make();

  // Set before Follow and Start; not changed afterwards.
  std::string Module;                      // the reading module; it observes the findings
  std::shared_ptr<FindingsSink> Findings;  // none: no findings are written
  Follower::LogFunc Logf;                  // diagnostic lines; may be empty
  ChangedFunc Changed;                     // every change of every picture, after the watchers; may be empty
  Follower::NowFunc Now;                   // the clock; the system clock when empty
  // The pause of the followers' ask loops and of the subscription retries;
  // Context::Sleep when empty.
  Follower::PauseFunc Pause;
  Duration Bound{};  // handed to each follower
  Duration Wait{};   // handed to each follower

  // Registers the state `state` of `owner`, whose first view the call
  // address `tool` answers. Following the same state again replaces its
  // follower and lists it twice.
  std::shared_ptr<Follower> Follow(const std::string& owner, const std::string& state, const std::string& tool);

  // Starts following every registered state, each on a task of its own that
  // subscribes to the state's events (retried after 2, 4, 8 ... at most 60
  // seconds) and then asks until the first answer; returns at once. `ctx`
  // ends those tasks early.
  void Start(const Context& ctx);

  // Whether `followed` ("<owner>.<state>") is followed.
  bool Follows(std::string_view followed);

  // Waits until the first view of `followed` is answered (as long as its
  // owner stays silent), then hands `handler` every key of the picture and,
  // from then on, every change. A change that comes while the picture is
  // handed over may reach the handler before that key or in addition to it.
  // Fails with "<followed> is not a state this module follows".
  Error Watch(const std::string& followed, WatchHandler handler);

  // The standing of every followed state, in the order of Follow.
  std::vector<Status> Statuses();

  // prefix + "_first_views" (the standing of every first view) and
  // prefix + "_first_view_again" (asks one, or every one, again by hand and
  // waits until answered).
  std::vector<stdio::Tool> Tools(std::string_view prefix);

 private:
  struct Passkey {};

 public:
  explicit Reader(Passkey) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

 private:
  void raise(const Status& status);
  void clear(const Status& status);
  Result<KeyedFinding> findingKey(const Status& status);
  Instant nowTime();
  template <class... Args>
  void logLine(fmt::format_string<Args...> format, Args&&... args) {
    if (Logf) Logf(fmt::format(format, std::forward<Args>(args)...));
  }
  stdio::EventHandler hear(std::shared_ptr<Follower> f);
  void follow(const std::shared_ptr<Follower>& f, const Context& ctx);
  // Hands a change of `followed` to its watchers, then to Changed.
  void tell(const std::string& followed, const std::string& key, const json::Raw& value, bool deleted);
  stdio::JsonText listing();
  Result<stdio::ToolAnswer> askByHand(const json::Value& arguments);

  std::mutex mu_;  // guards everything below
  std::map<std::string, std::shared_ptr<Follower>, std::less<>> followers_;
  std::vector<std::string> order_;
  std::map<std::string, std::map<std::string, std::shared_ptr<Follower>>> byOwner_;
  std::map<std::string, std::vector<WatchHandler>> watchers_;
};

}  // namespace orvel::views

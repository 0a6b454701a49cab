// KeptStates: the runtime's kept states in memory, the default
// StateBackend (state_backend.h). Each state is a map of
// keys to JSON values with revisions; every write of a state (put, delete,
// expiry) takes the next number of that state's own counter, which only
// grows. Entries created with a lifetime go when it runs out, by the
// runtime's clock; their watchers see op "expire".
//
// State names here are qualified ("module.state"); the runtime qualifies a
// module's own names before calling in.
//
// Thread safety: every operation may be called from any thread. One lock
// guards everything; watchers and the observer are called while it is held,
// in the order of the changes, so they must only hand the change on (queue
// it) and never call back into KeptStates.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "orvel-node/clock.h"
#include "orvel-node/state_backend.h"
#include "sdk/base/error.h"
#include "sdk/json/raw.h"

namespace orvel::node {

class KeptStates : public StateBackend {
 public:
  explicit KeptStates(Clock& clock) : clock_(clock) {}

  // StateBackend; none of these fails but as the interface says
  // (ErrKeyExists, ErrNotLatest).
  Result<std::optional<StoredEntry>> Get(const std::string& state, const std::string& key) override;
  Result<std::vector<std::string>> Keys(const std::string& state) override;
  Result<std::uint64_t> Create(const std::string& state, const std::string& key, json::Raw value,
                               std::optional<std::chrono::seconds> ttl) override;
  Result<std::uint64_t> Update(const std::string& state, const std::string& key, json::Raw value,
                               std::uint64_t revision) override;
  Result<std::uint64_t> Put(const std::string& state, const std::string& key, json::Raw value,
                            std::optional<std::chrono::seconds> ttl) override;
  Result<std::optional<std::uint64_t>> Delete(const std::string& state, const std::string& key,
                                              std::optional<std::uint64_t> revision) override;
  Result<WatchID> Watch(const std::string& state, const std::string& key, Observer onChange,
                        std::function<void()> accepted) override;
  void Unwatch(WatchID id) override;

  // Lets every entry whose lifetime ran out go. Every other operation does
  // this first too, so nothing stale is ever read.
  void ExpireDue();
  // When the next lifetime runs out; none when no entry has one.
  std::optional<Clock::Instant> NextExpiry();
  // Called (under the lock) whenever an entry with a lifetime is written,
  // so a real-time sweeper can wake up earlier.
  void SetDeadlineHook(std::function<void()> hook);
  // Every change of every state, in order (current entries of new watches
  // excluded).
  void Observe(Observer every);

 private:
  struct Entry {
    json::Raw value;
    std::uint64_t revision = 0;
    std::optional<Clock::Instant> expires;
  };
  struct State {
    std::uint64_t counter = 0;
    std::map<std::string, Entry> entries;
  };
  struct Watcher {
    std::string state;
    std::string key;
    Observer onChange;
  };

  std::uint64_t writeLocked(const std::string& state, const std::string& key, json::Raw value,
                            std::optional<std::chrono::seconds> ttl);
  void removeLocked(const std::string& state, std::map<std::string, Entry>::iterator it, const char* op);
  void forgetExpiryLocked(const std::string& state, const std::string& key, const Entry& e);
  void expireDueLocked();
  void tellLocked(const Change& change);

  Clock& clock_;
  std::mutex mu_;
  std::map<std::string, State> states_;
  std::set<std::tuple<Clock::Instant, std::string, std::string>> deadlines_;  // (when, state, key)
  std::map<WatchID, Watcher> watchers_;
  WatchID nextWatch_ = 0;
  Observer every_;
  std::function<void()> deadlineHook_;
};

}  // namespace orvel::node

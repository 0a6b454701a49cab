// MemoryStore: a Store held in memory, for tests and benchmarks. It keeps
// real revisions (one counter per state, renewed by every write), refuses
// compare-and-set conflicts the way the runtime does (wire::kCodeChanged, counting
// as ErrChanged), remembers each key's time to live without ever expiring
// it, and lets a test step in before any operation: to fail it, or to write
// as another writer would between a reader's read and its write.
//
// Thread-safe: every operation takes the store's one lock for its own work.
// The hook runs outside that lock, on the calling thread, so it may call
// the store itself; operations made from inside a hook do not run the hook
// again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/orvel-conditions/keeper/store.h"

namespace orvel::conditions {

class MemoryStore : public Store {
 public:
  enum class Op { Get, Keys, Create, CreateTTL, Update, Delete };

  // Runs before each operation (not for those made from inside a hook).
  // A failure it gives is the operation's answer, and nothing is done.
  using Hook = std::function<Error(Op op, std::string_view state, std::string_view key)>;

  // One successful write, in the order the store took them.
  struct Write {
    Op op;
    std::string state;
    std::string key;
    std::string value;  // empty for a delete
    std::uint64_t revision = 0;
  };

  Result<std::optional<stdio::StateEntry>> Get(std::string_view state, std::string_view key) override;
  Result<std::vector<std::string>> Keys(std::string_view state) override;
  Result<std::uint64_t> Create(std::string_view state, std::string_view key, const stdio::JsonText& value) override;
  Error CreateTTL(std::string_view state, std::string_view key, const stdio::JsonText& value,
                  std::chrono::nanoseconds ttl) override;
  Result<std::uint64_t> Update(std::string_view state, std::string_view key, const stdio::JsonText& value,
                               std::uint64_t revision) override;
  Error Delete(std::string_view state, std::string_view key, std::optional<std::uint64_t> revision) override;

  // Replaces the hook; an empty one removes it.
  void SetHook(Hook hook);

  // What tests read back, without running the hook.
  std::optional<std::string> Value(std::string_view state, std::string_view key) const;
  std::map<std::string, std::string> Values(std::string_view state) const;
  std::optional<std::chrono::nanoseconds> TTL(std::string_view state, std::string_view key) const;
  std::vector<Write> Writes() const;
  // Stops recording writes (benchmarks make millions).
  void KeepNoWrites();
  // Drops every entry of a state at once (a benchmark's growing history).
  void Forget(std::string_view state);

 private:
  struct Entry {
    std::string value;
    std::uint64_t revision = 0;
    std::optional<std::chrono::nanoseconds> ttl;
  };
  struct State {
    std::map<std::string, Entry, std::less<>> entries;
    std::uint64_t revision = 0;
  };

  Error hooked(Op op, std::string_view state, std::string_view key);
  Result<std::uint64_t> create(std::string_view state, std::string_view key, const stdio::JsonText& value,
                               std::optional<std::chrono::nanoseconds> ttl, Op op);
  State& stateOf(std::string_view name);
  void record(Op op, std::string_view state, std::string_view key, std::string_view value, std::uint64_t revision);

  mutable std::mutex mu_;
  std::map<std::string, State, std::less<>> states_;
  std::vector<Write> writes_;
  bool keepWrites_ = true;
  std::shared_ptr<const Hook> hook_;
};

}  // namespace orvel::conditions

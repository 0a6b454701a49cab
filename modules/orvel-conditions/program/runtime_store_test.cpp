// The keeper on the runtime's kept states through RuntimeStore, as on one
// node of two: a clear's delete reaches the runtime with the revision of its
// null, so that the other node's keeper's raise written on that null stays.
#include "modules/orvel-conditions/program/runtime_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <utility>

#include "modules/orvel-conditions/keeper/keeper_testing.h"
#include "orvel-node/clock.h"
#include "orvel-node/kept_states.h"
#include "orvel-node/runtime.h"
#include "sdk/base/testing/ok.h"
#include "sdk/stdio/session.h"

namespace orvel::conditions {
namespace {

using testing::MakeFinding;

constexpr const char* kConditions = "orvel-conditions.conditions";

// Kept states in memory that run `beforeDelete` once, ahead of the next
// delete of "conditions", as another node's writes would come in between.
class Interposed : public node::StateBackend {
 public:
  void BeforeDelete(std::function<void()> step) {
    std::lock_guard lock(mu_);
    step_ = std::move(step);
  }
  node::KeptStates& inner() { return inner_; }

  Result<std::optional<node::StoredEntry>> Get(const std::string& state, const std::string& key) override {
    return inner_.Get(state, key);
  }
  Result<std::vector<std::string>> Keys(const std::string& state) override { return inner_.Keys(state); }
  Result<std::uint64_t> Create(const std::string& state, const std::string& key, json::Raw value,
                               std::optional<std::chrono::seconds> ttl) override {
    return inner_.Create(state, key, std::move(value), ttl);
  }
  Result<std::uint64_t> Update(const std::string& state, const std::string& key, json::Raw value,
                               std::uint64_t revision) override {
    return inner_.Update(state, key, std::move(value), revision);
  }
  Result<std::uint64_t> Put(const std::string& state, const std::string& key, json::Raw value,
                            std::optional<std::chrono::seconds> ttl) override {
    return inner_.Put(state, key, std::move(value), ttl);
  }
  Result<std::optional<std::uint64_t>> Delete(const std::string& state, const std::string& key,
                                              std::optional<std::uint64_t> revision) override {
    std::function<void()> step;
    if (state == kConditions) {
      std::lock_guard lock(mu_);
      step = std::exchange(step_, nullptr);
    }
    if (step) step();
    return inner_.Delete(state, key, revision);
  }
  Result<WatchID> Watch(const std::string& state, const std::string& key, Observer onChange,
                        std::function<void()> accepted) override {
    return inner_.Watch(state, key, std::move(onChange), std::move(accepted));
  }
  void Unwatch(WatchID id) override { inner_.Unwatch(id); }

 private:
  node::ManualClock clock_;
  node::KeptStates inner_{clock_};
  std::mutex mu_;
  std::function<void()> step_;
};

TEST(RuntimeStore, AClearOnTheRuntimeLeavesARaiseWrittenOnItsNull) {
  auto backend = std::make_shared<Interposed>();
  node::Options options;
  options.states = backend;
  node::Runtime runtime(options);
  ASSERT_FALSE(runtime.AttachInProcess(
      "orvel-conditions", [](int in, int out) { return stdio::ServeOn("orvel-conditions", {}, in, out); }));

  testing::Rig rig;
  rig.keeper.Store = std::make_shared<RuntimeStore>();
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.Put(f));
  auto raised = runtime.Get(kConditions, f.Key);
  ASSERT_TRUE(raised);

  // Between the clear's null and its delete the other keeper raises the key
  // again on that null.
  std::uint64_t nullRevision = 0;
  std::string theirs = raised->Value;
  backend->BeforeDelete([&] {
    auto stands = backend->inner().Get(kConditions, f.Key).value();
    ASSERT_TRUE(stands);
    ASSERT_EQ(stands->Value, "null");
    nullRevision = stands->Revision;
    ASSERT_TRUE(backend->inner().Update(kConditions, f.Key, theirs, nullRevision));
  });
  ASSERT_OK(rig.Withdraw(f));

  auto stands = runtime.Get(kConditions, f.Key);
  ASSERT_TRUE(stands);
  EXPECT_EQ(stands->Value, theirs);
  EXPECT_GT(stands->Revision, nullRevision);
  // This keeper's clear is told, once.
  std::vector<std::string> said;
  for (const auto& e : rig.Said()) said.push_back(e.Change);
  EXPECT_EQ(said, (std::vector<std::string>{"raised", "cleared"}));

  // With nothing written in between, the clear deletes the key.
  ASSERT_OK(rig.Put(f));
  ASSERT_OK(rig.Withdraw(f));
  EXPECT_FALSE(runtime.Get(kConditions, f.Key));
}

}  // namespace
}  // namespace orvel::conditions

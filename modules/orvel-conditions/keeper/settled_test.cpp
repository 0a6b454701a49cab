// The keepers' shared record: its form, the comparison of views, and two
// keepers on one store telling one story (reopening whichever keeper wins,
// nothing written from a view older than the record's, a transition a
// keeper died owing told by the other, once).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "modules/orvel-conditions/keeper/keeper_testing.h"
#include "sdk/base/testing/ok.h"
#include "sdk/health/condition.h"

namespace orvel::conditions {
namespace {

using testing::At;
using testing::Encoded;
using testing::MakeFinding;
using testing::TestClock;
using namespace std::chrono_literals;

TEST(SettledRecord, ReadsBackWhatItWroteAndWhatALaterKeeperAdds) {
  Settled s;
  s.Seen = {{"orvel-self-check", 7}, {"messenger", 12}};
  s.Told = {OwedEvent{"00000000000000000001-000001", R"({"key":"a"})"}};
  s.Cleared = At("2026-01-05T12:00:00Z");
  s.Was = R"({"key":"a","count":2})";
  const std::string text = EncodeSettled(s);
  EXPECT_EQ(text,
            R"({"v":1,"seen":{"messenger":12,"orvel-self-check":7},"told":[{"key":"00000000000000000001-000001",)"
            R"("event":{"key":"a"}}],"cleared":"2026-01-05T12:00:00Z","was":{"key":"a","count":2}})");
  auto back = DecodeSettled(text);
  ASSERT_OK(back);
  EXPECT_EQ(*back, s);

  // An open condition's record leaves the clear's members out.
  Settled open;
  open.Seen = {{"o", 1}};
  EXPECT_EQ(EncodeSettled(open), R"({"v":1,"seen":{"o":1}})");
  // Members a later keeper adds are passed over; another version is not.
  auto later = DecodeSettled(R"({"v":1,"seen":{"o":3},"leader":"none","told":[]})");
  ASSERT_OK(later);
  EXPECT_EQ(later->Seen.at("o"), 3);
  EXPECT_FALSE(DecodeSettled(R"({"v":2,"seen":{}})").has_value());
}

TEST(SettledRecord, AViewIsBehindOnlyWhereBothKnowTheObserver) {
  using Seen = std::map<std::string, std::int64_t>;
  struct Case {
    Seen mine, known;
    bool behind;
    Seen merged;
  };
  const Case cases[] = {
      {{}, {}, false, {}},
      {{{"a", 5}}, {}, false, {{"a", 5}}},
      {{{"a", 5}}, {{"a", 5}}, false, {{"a", 5}}},
      {{{"a", 4}}, {{"a", 5}}, true, {{"a", 5}}},
      {{{"a", 6}}, {{"a", 5}}, false, {{"a", 6}}},
      // An observer this view never took the key from (a keeper started
      // after it was withdrawn) is not compared, and stays as recorded.
      {{{"b", 2}}, {{"a", 5}}, false, {{"a", 5}, {"b", 2}}},
      {{{"a", 9}, {"b", 1}}, {{"a", 5}, {"b", 2}}, true, {{"a", 9}, {"b", 2}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Behind(c.mine, c.known), c.behind);
    EXPECT_EQ(Merged(c.mine, c.known), c.merged);
  }
}

// A store that stops answering, as a keeper's process that died would.
class Dying : public Store {
 public:
  explicit Dying(std::shared_ptr<Store> to) : to_(std::move(to)) {}
  std::atomic<bool> dieAfterCondition{false};

  Result<std::optional<stdio::StateEntry>> Get(std::string_view state, std::string_view key) override {
    if (dead_) return Fail(gone());
    return to_->Get(state, key);
  }
  Result<std::vector<std::string>> Keys(std::string_view state) override {
    if (dead_) return Fail(gone());
    return to_->Keys(state);
  }
  Result<std::uint64_t> Create(std::string_view state, std::string_view key, const stdio::JsonText& value) override {
    if (dead_) return Fail(gone());
    auto r = to_->Create(state, key, value);
    wrote(state, r.has_value());
    return r;
  }
  Error CreateTTL(std::string_view state, std::string_view key, const stdio::JsonText& value,
                  std::chrono::nanoseconds ttl) override {
    if (dead_) return gone();
    return to_->CreateTTL(state, key, value, ttl);
  }
  Result<std::uint64_t> Update(std::string_view state, std::string_view key, const stdio::JsonText& value,
                               std::uint64_t revision) override {
    if (dead_) return Fail(gone());
    auto r = to_->Update(state, key, value, revision);
    wrote(state, r.has_value());
    return r;
  }
  Error Delete(std::string_view state, std::string_view key, std::optional<std::uint64_t> revision) override {
    if (dead_) return gone();
    Error err = to_->Delete(state, key, revision);
    wrote(state, !err);
    return err;
  }

 private:
  static Error gone() { return Error::New("the runtime is gone"); }
  void wrote(std::string_view state, bool ok) {
    if (ok && state == kConditionsState && dieAfterCondition) dead_ = true;
  }
  std::shared_ptr<Store> to_;
  std::atomic<bool> dead_{false};
};

// Two keepers of one orvel: their own clocks, logs and seats, one store.
struct Pair {
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  TestClock clock{At("2026-01-05T12:00:00Z")};
  Keeper a, b;
  std::mutex mu;
  std::vector<std::pair<char, health::Event>> said;

  Pair() {
    for (auto [k, name] : {std::pair<Keeper*, char>{&a, 'a'}, {&b, 'b'}}) {
      k->Store = store;
      k->Now = [this] { return clock.Now(); };
      k->Say = [this, name](const health::Event& e) {
        std::lock_guard lock(mu);
        said.emplace_back(name, e);
        return Error();
      };
    }
  }
  static Error put(Keeper& k, const health::Finding& f, std::int64_t revision) {
    return k.OnFinding(f.Observer, f.Key, Encoded(f), false, revision);
  }
  static Error withdraw(Keeper& k, const health::Finding& f, std::int64_t revision) {
    return k.OnFinding(f.Observer, f.Key, "", true, revision);
  }
  std::vector<std::string> history() const {
    std::vector<std::string> out;
    for (const auto& [key, text] : store->Values(kHistoryState)) {
      auto e = health::DecodeEvent(text);
      out.push_back(e ? e->Change : "unreadable");
    }
    return out;
  }
  std::vector<std::string> seat() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& [who, e] : said) out.push_back(std::string(1, who) + " " + e.Change);
    return out;
  }
  health::Condition stored(std::string_view key) const {
    auto text = store->Value(kConditionsState, key);
    EXPECT_TRUE(text.has_value()) << key;
    auto c = text ? health::DecodeCondition(*text) : Fail(Error::New("none"));
    return c ? *c : health::Condition{};
  }
};

TEST(TwoKeepers, TheOtherKeeperReopensWhatOneCleared) {
  Pair p;
  auto f = MakeFinding("machine", "node-b", "disk-full");
  // Only a takes the raise and the withdrawal: b was away.
  ASSERT_OK(Pair::put(p.a, f, 1));
  const Instant raised = p.clock.Now();
  auto silenced = p.a.Silence(f.Key, 1h, "node-a.operator", "known");
  ASSERT_OK(silenced);
  p.clock.Advance(1min);
  ASSERT_OK(Pair::withdraw(p.a, f, 2));
  const Instant cleared = p.clock.Now();
  EXPECT_FALSE(p.store->Value(kSettledState, f.Key).has_value()) << "a cleared key's record moves to cleared";
  ASSERT_TRUE(p.store->Value(kClearedState, f.Key).has_value());
  EXPECT_EQ(p.store->TTL(kClearedState, f.Key), health::kReopenWithin);

  // b takes the raise again and wins: it reopens, from what a remembered.
  p.clock.Advance(3s);
  ASSERT_OK(Pair::put(p.b, f, 3));
  health::Condition c = p.stored(f.Key);
  EXPECT_EQ(c.Count, 2);
  EXPECT_EQ(c.First, raised);
  ASSERT_EQ(c.Gaps.size(), 1u);
  EXPECT_EQ(c.Gaps[0].Cleared, cleared);
  EXPECT_EQ(c.Gaps[0].Reopened, p.clock.Now());
  ASSERT_TRUE(c.Silenced.has_value()) << "the silence still running carries over";
  EXPECT_EQ(c.Silenced->Why, "known");

  // a takes the same raise late: nothing more is written or told.
  ASSERT_OK(Pair::put(p.a, f, 3));
  EXPECT_EQ(p.history(), (std::vector<std::string>{"raised", "silenced", "cleared", "reopened"}));
  EXPECT_EQ(p.seat(), (std::vector<std::string>{"a raised", "a silenced", "a cleared", "b reopened"}));
}

TEST(TwoKeepers, AKeeperBehindItsObserverWritesAndTellsNothingTheOtherHasPassed) {
  Pair p;
  auto f = MakeFinding("machine", "node-b", "disk-full");
  auto urgent = f;
  urgent.Severity = "urgent";
  ASSERT_OK(Pair::put(p.a, f, 1));
  ASSERT_OK(Pair::put(p.b, f, 1));
  ASSERT_OK(Pair::put(p.a, urgent, 2));
  // b settles on its view, the warning of revision 1: a step back.
  ASSERT_OK(p.b.Settle(f.Key));
  EXPECT_EQ(p.stored(f.Key).Severity, "urgent");

  // a clears; b, still behind, takes only the change to urgent and then
  // settles once more: no raise of what went, no severity told again.
  ASSERT_OK(Pair::withdraw(p.a, f, 3));
  ASSERT_OK(Pair::put(p.b, urgent, 2));
  ASSERT_OK(p.b.Resync().err);
  EXPECT_FALSE(p.store->Value(kConditionsState, f.Key).has_value());
  // Caught up, b has nothing to do either.
  ASSERT_OK(Pair::withdraw(p.b, f, 3));
  EXPECT_EQ(p.history(), (std::vector<std::string>{"raised", "severity", "cleared"}));
  EXPECT_EQ(p.seat(), (std::vector<std::string>{"a raised", "a severity", "a cleared"}));
  // One keeper alone, behind its observer, still tells each change it
  // takes: its own record never runs ahead of it.
  ASSERT_OK(Pair::put(p.b, f, 4));
  ASSERT_OK(Pair::put(p.b, urgent, 5));
  EXPECT_EQ(p.seat().back(), "b severity");
}

TEST(TwoKeepers, WhatAKeeperDiedOwingIsToldOnceByTheOther) {
  // The raise, a change and the clear, each time the writer dying right
  // after its write of the condition.
  struct Step {
    const char* name;
    std::function<Error(Keeper&, const health::Finding&)> act;
    std::string owed;
  };
  auto f = MakeFinding("machine", "node-b", "disk-full");
  auto urgent = f;
  urgent.Severity = "urgent";
  const Step steps[] = {
      {"raise", [&](Keeper& k, const health::Finding&) { return Pair::put(k, f, 1); }, "raised"},
      {"change", [&](Keeper& k, const health::Finding&) { return Pair::put(k, urgent, 2); }, "severity"},
      {"clear", [&](Keeper& k, const health::Finding&) { return Pair::withdraw(k, f, 3); }, "cleared"},
  };
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  std::vector<std::string> told;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // A fresh writer that dies after the condition's write, and a
    // survivor that took the same change.
    auto dying = std::make_shared<Dying>(store);
    Keeper writer, survivor;
    std::vector<std::string> saidByWriter, saidBySurvivor;
    TestClock clock{At("2026-01-05T12:00:00Z")};
    writer.Store = dying;
    survivor.Store = store;
    writer.Now = survivor.Now = [&] { return clock.Now(); };
    writer.Say = [&](const health::Event& e) {
      saidByWriter.push_back(e.Change);
      return Error::New("the runtime is gone");
    };
    survivor.Say = [&](const health::Event& e) {
      saidBySurvivor.push_back(e.Change);
      return Error();
    };
    // Both know the findings so far.
    if (std::string(step.name) != "raise") {
      ASSERT_OK(Pair::put(writer, f, 1));
      ASSERT_OK(Pair::put(survivor, f, 1));
    }
    if (std::string(step.name) == "clear") {
      ASSERT_OK(Pair::put(writer, urgent, 2));
      ASSERT_OK(Pair::put(survivor, urgent, 2));
    }
    const std::size_t before = store->Values(kHistoryState).size();
    dying->dieAfterCondition = true;
    (void)step.act(writer, f);
    EXPECT_EQ(store->Values(kHistoryState).size(), before) << "the writer died before keeping it";
    ASSERT_OK(step.act(survivor, f));
    ASSERT_OK(survivor.Settle(f.Key));
    EXPECT_EQ(saidBySurvivor, std::vector<std::string>{step.owed});
    told.push_back(step.owed);
  }
  std::vector<std::string> history;
  for (const auto& [key, text] : store->Values(kHistoryState)) history.push_back(health::DecodeEvent(text)->Change);
  EXPECT_EQ(history, told);
}

TEST(TwoKeepers, RacingOnOneChangeTellItOnce) {
  for (int round = 0; round < 50; ++round) {
    Pair p;
    auto f = MakeFinding("machine", "node-" + std::to_string(round), "disk-full");
    std::thread ta([&] { EXPECT_OK(Pair::put(p.a, f, 1)); });
    std::thread tb([&] { EXPECT_OK(Pair::put(p.b, f, 1)); });
    ta.join();
    tb.join();
    std::thread ca([&] { EXPECT_OK(Pair::withdraw(p.a, f, 2)); });
    std::thread cb([&] { EXPECT_OK(Pair::withdraw(p.b, f, 2)); });
    ca.join();
    cb.join();
    EXPECT_EQ(p.history(), (std::vector<std::string>{"raised", "cleared"}));
    EXPECT_EQ(p.seat().size(), 2u);
    // Raised again, by both at once, a moment apart: it reopens, once.
    p.clock.Advance(1s);
    std::thread ra([&] { EXPECT_OK(Pair::put(p.a, f, 3)); });
    std::thread rb([&] { EXPECT_OK(Pair::put(p.b, f, 3)); });
    ra.join();
    rb.join();
    EXPECT_EQ(p.stored(f.Key).Count, 2);
    EXPECT_EQ(p.history(), (std::vector<std::string>{"raised", "cleared", "reopened"}));
    EXPECT_EQ(p.seat().size(), 3u);
  }
}

}  // namespace
}  // namespace orvel::conditions

// Many tasks meeting in one keeper: findings, attempts, silences, settles
// and resyncs on the same keys at once. The stored conditions must end as
// the inputs say, and every write of a condition must be told exactly as
// many times as it has transitions, once each.
#include <map>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "modules/orvel-conditions/keeper/keeper_testing.h"
#include "sdk/base/testing/ok.h"

namespace orvel::conditions {
namespace {

using namespace std::chrono_literals;
using testing::At;
using testing::MakeAttempt;
using testing::MakeFinding;
using testing::Rig;
using Op = MemoryStore::Op;

constexpr int kKeys = 4;
constexpr int kRounds = 400;

std::string idOf(int k) { return fmt::format("m{}.node-1", k); }
std::string keyOf(int k) { return health::Key("module", idOf(k), "data-quiet"); }

// What the write log says must have been told: for each write of a
// condition, its transitions with the condition they carry.
std::multiset<std::pair<std::string, std::string>> expectedTold(const MemoryStore& store) {
  std::multiset<std::pair<std::string, std::string>> want;
  std::map<std::string, std::string> last;  // key -> stored text, absent when none
  for (const auto& w : store.Writes()) {
    if (w.state != kConditionsState) continue;
    auto prev = last.find(w.key);
    const bool had = prev != last.end() && prev->second != "null";
    if (w.op == Op::Delete) {
      last.erase(w.key);
      continue;
    }
    if (w.value == "null") {
      EXPECT_TRUE(had) << "a null over no condition at " << w.key;
      want.emplace("cleared", prev->second);
    } else if (!had) {
      auto c = health::DecodeCondition(w.value);
      want.emplace(c->Count >= 2 ? "reopened" : "raised", w.value);
    } else {
      auto was = health::DecodeCondition(prev->second);
      auto next = health::DecodeCondition(w.value);
      if (was->Severity != next->Severity) want.emplace("severity", w.value);
      if (was->Resolver != next->Resolver) want.emplace("resolver", w.value);
      // A settle never writes an unchanged body, so an unchanged one is the
      // silence tool's, setting the same silence again; a silence over
      // another is the tool's too. Each is told.
      if (w.value == prev->second || (next->Silenced && (!was->Silenced || *was->Silenced != *next->Silenced))) {
        want.emplace("silenced", w.value);
      }
      if (was->Silenced && !next->Silenced) want.emplace("silence-ended", w.value);
      if (was->Needs != next->Needs) want.emplace("words", w.value);
    }
    last[w.key] = w.value;
  }
  return want;
}

TEST(Concurrency, ManyTasksOnTheSameKeysEndAsTheInputsSay) {
  Rig rig;
  std::mutex errorsMu;
  std::vector<std::string> errors;
  std::set<std::string> keptMoving;
  auto note = [&](const Error& err) {
    if (!err) return;
    std::lock_guard lock(errorsMu);
    // Eight writes lost in a row is a fair outcome of this much contention;
    // such a key is settled again below, as a later input change would.
    if (auto at = err.text().find(" kept moving under this write"); is(err, ErrChanged) && at != std::string::npos) {
      keptMoving.insert(
          err.text().substr(std::string_view("the condition ").size(), at - std::string_view("the condition ").size()));
      return;
    }
    errors.push_back(err.text());
  };

  std::vector<std::thread> threads;
  // Two observers per key, each on its own task; each remembers what it
  // last said about every key.
  const std::vector<std::string> observers = {"orvel-delivery-watchman", "orvel-self-check"};
  std::vector<std::map<int, std::optional<health::Finding>>> lastSaid(observers.size());
  for (std::size_t o = 0; o < observers.size(); ++o) {
    threads.emplace_back([&, o] {
      std::mt19937 rnd(static_cast<unsigned>(o) * 7919u + 1);
      for (int i = 0; i < kRounds; ++i) {
        int k = static_cast<int>(rnd() % kKeys);
        auto f = MakeFinding("module", idOf(k), "data-quiet", rnd() % 2 ? "urgent" : "warning", observers[o]);
        f.Needs = rnd() % 2 ? "a restart" : "";
        f.Summary = fmt::format("seen {}", rnd() % 3);
        if (rnd() % 3 == 0) {
          note(rig.Withdraw(f));
          lastSaid[o][k].reset();
        } else {
          note(rig.Put(f));
          lastSaid[o][k] = f;
        }
      }
    });
  }
  threads.emplace_back([&] {  // the healers
    std::mt19937 rnd(17);
    for (int i = 0; i < kRounds; ++i) {
      // Each attempt key keeps naming one condition: one rewritten to name
      // another leaves the first unsettled, which is how it is meant.
      const int k = static_cast<int>(rnd() % kKeys);
      std::string key = fmt::format("attempt-{}-{}", k, rnd() % 2);
      if (rnd() % 3 == 0) {
        note(rig.keeper.OnAttempt(key, "", true));
      } else {
        auto a = MakeAttempt(keyOf(k), rnd() % 4 ? "failed" : "escalated",
                             At("2026-01-05T11:00:00Z") + std::chrono::seconds(rnd() % 20));
        note(rig.keeper.OnAttempt(key, health::EncodeAttempt(a), false));
      }
    }
  });
  threads.emplace_back([&] {  // an operator silencing
    std::mt19937 rnd(29);
    for (int i = 0; i < kRounds; ++i) {
      auto got = rig.keeper.Silence(keyOf(static_cast<int>(rnd() % kKeys)), health::kMaxSilence, "ops", "night");
      if (!got && got.error().text().find("is open") == std::string::npos) note(got.error());
    }
  });
  // Time passes (reopening windows run out), though never so far that a
  // silence ends: that waits for a settle of its own.
  threads.emplace_back([&] {
    std::mt19937 rnd(31);
    for (int i = 0; i < kRounds; ++i) {
      if (i % 50 == 0) note(rig.keeper.Resync().err);
      if (i % 20 == 0) rig.clock.Advance(11min);
      note(rig.keeper.Settle(keyOf(static_cast<int>(rnd() % kKeys))));
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(errors.empty()) << errors.size() << " failures, the first: " << errors.front();

  for (const std::string& key : keptMoving) ASSERT_OK(rig.keeper.Settle(key));

  // Nothing is left to settle: the stored conditions are what the inputs say.
  const std::size_t writes = rig.store->Writes().size();
  for (int k = 0; k < kKeys; ++k) ASSERT_OK(rig.keeper.Settle(keyOf(k)));
  if (rig.store->Writes().size() != writes) {
    const auto all = rig.store->Writes();
    for (std::size_t i = writes; i < all.size(); ++i) {
      const auto& w = all[i];
      ADD_FAILURE() << "a settle after the run still wrote " << w.key << ": " << w.value;
    }
  }
  for (int k = 0; k < kKeys; ++k) {
    SCOPED_TRACE(keyOf(k));
    // The alphabetically first observer still reporting the key rules it.
    std::optional<health::Finding> rules;
    for (std::size_t o = 0; o < observers.size() && !rules; ++o) rules = lastSaid[o][k];
    ASSERT_EQ(rig.Has(keyOf(k)), rules.has_value());
    if (!rules) continue;
    health::Condition c = rig.Stored(keyOf(k));
    EXPECT_EQ(c.Summary, rules->Summary);
    EXPECT_EQ(c.Needs, rules->Needs);
    EXPECT_EQ(c.Severity, c.Escalated() ? std::string("urgent") : rules->Severity);
  }
  EXPECT_TRUE(rig.keeper.Holds().empty());
  EXPECT_OK(rig.keeper.Resync().err);
  EXPECT_EQ(rig.store->Writes().size(), writes);

  // Every transition told once, in history and on the seat alike.
  auto want = expectedTold(*rig.store);
  std::multiset<std::pair<std::string, std::string>> said, kept;
  for (const auto& e : rig.Said()) said.emplace(e.Change, health::EncodeCondition(e.Condition));
  for (const auto& e : rig.History()) kept.emplace(e.Change, health::EncodeCondition(e.Condition));
  EXPECT_EQ(said.size(), want.size());
  EXPECT_TRUE(said == want) << "told " << said.size() << ", written " << want.size();
  if (said != want) {
    std::map<std::string, int> extra;
    auto w = want;
    for (const auto& e : said) {
      auto it = w.find(e);
      if (it != w.end())
        w.erase(it);
      else
        ++extra[e.first];
    }
    for (auto& [c, n] : extra) ADD_FAILURE() << "told without a write: " << c << " x" << n;
    std::map<std::string, int> missing;
    for (const auto& e : w) ++missing[e.first];
    for (auto& [c, n] : missing) ADD_FAILURE() << "written, never told: " << c << " x" << n;
  }
  EXPECT_TRUE(kept == said);
  EXPECT_GT(want.size(), 100u) << "the run hardly raced";
}

}  // namespace
}  // namespace orvel::conditions

// A long race of findings, withdrawals, attempts, silences and resyncs from
// many threads against orvel-conditions under the stand-in runtime, over
// its pipes. When the inputs rest, the stored conditions are what the last
// findings say, and every write of a condition the runtime saw is told as
// many times as it has transitions, once each, on the seat and in history
// alike: no transition lost or doubled.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "modules/orvel-conditions/keeper/keeper_testing.h"
#include "orvel-node/runtime.h"
#include "reliability/scale.h"
#include "sdk/health/condition.h"
#include "sdk/health/json_form.h"
#include "sdk/health/key.h"
#include "sdk/json/value.h"

namespace orvel::reliability {
namespace {

using namespace std::chrono_literals;
using conditions::testing::At;
using conditions::testing::Encoded;
using conditions::testing::MakeAttempt;
using conditions::testing::MakeFinding;

constexpr char kModule[] = "orvel-conditions";
constexpr char kConditions[] = "orvel-conditions.conditions";
constexpr char kSeat[] = "orvel.seat.orvel-conditions.event.";
constexpr int kKeys = 4;
constexpr int kRounds = Sized(3000, 400);
const std::vector<std::string> kObservers = {"orvel-delivery-watchman", "orvel-healers", "orvel-self-check"};

std::string idOf(int k) { return fmt::format("m{}.node-1", k); }
std::string keyOf(int k) { return health::Key("module", idOf(k), "data-quiet"); }

// One write of a condition as the runtime kept it.
struct Written {
  std::string key;
  bool deleted = false;
  std::string value;
};

using Told = std::multiset<std::pair<std::string, std::string>>;  // change word, condition's JSON

// What the writes say must have been told: for each write, its transitions
// with the condition they carry.
Told expectedTold(const std::vector<Written>& writes) {
  Told want;
  std::map<std::string, std::string> last;  // key -> stored text
  for (const Written& w : writes) {
    auto prev = last.find(w.key);
    const bool had = prev != last.end() && prev->second != "null";
    if (w.deleted) {
      last.erase(w.key);
      continue;
    }
    if (w.value == "null") {
      EXPECT_TRUE(had) << "a null over no condition at " << w.key;
      if (had) want.emplace("cleared", prev->second);
    } else if (!had) {
      auto c = health::DecodeCondition(w.value);
      EXPECT_TRUE(c) << w.value;
      want.emplace(c && c->Count >= 2 ? "reopened" : "raised", w.value);
    } else {
      auto was = health::DecodeCondition(prev->second);
      auto next = health::DecodeCondition(w.value);
      EXPECT_TRUE(was && next) << w.value;
      if (!was || !next) continue;
      if (was->Severity != next->Severity) want.emplace("severity", w.value);
      if (was->Resolver != next->Resolver) want.emplace("resolver", w.value);
      // A settle never writes an unchanged body and never sets a silence:
      // either is the silence tool's, and told.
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

// What `told` has that `want` lacks, counted by change word.
std::map<std::string, int> beyond(const Told& told, Told want) {
  std::map<std::string, int> extra;
  for (const auto& e : told) {
    if (auto it = want.find(e); it != want.end()) {
      want.erase(it);
    } else {
      ++extra[e.first];
    }
  }
  return extra;
}

TEST(SettleRace, ManyWritersOverThePipesEndAsTheInputsSayWithEveryTransitionToldOnce) {
  std::mutex writesMu;
  std::vector<Written> writes;
  node::Options options;
  options.log = [](std::string_view) {};
  options.record = true;  // every publication is checked against the history
  options.onChange = [&](const node::Change& c) {
    if (c.State != kConditions || c.Current) return;
    std::lock_guard lock(writesMu);
    writes.push_back({c.Key, c.Op != "put", c.Value});
  };
  node::Runtime runtime(options);
  // The keeper's diagnostics go to a file, read at the end.
  std::string stderrPath = (std::filesystem::temp_directory_path() / "conditions-race-XXXXXX").string();
  int fd = ::mkstemp(stderrPath.data());
  ASSERT_GE(fd, 0);
  ::close(fd);
  ASSERT_FALSE(runtime.Start(kModule, "/bin/sh", {"-c", R"(exec "$0" 2>"$1")", ORVEL_CONDITIONS_PROGRAM, stderrPath}));

  auto call = [&](const std::string& tool, const std::string& arguments) {
    auto answer = runtime.CallTool(kModule, tool, arguments, "node-a.operator", 30s);
    EXPECT_TRUE(answer) << tool << ": " << (answer ? "" : answer.error().text());
    return answer ? *answer : node::CallAnswer{"", true};
  };

  const auto begun = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  // Each observer remembers what it last said about every key.
  std::vector<std::map<int, std::optional<health::Finding>>> lastSaid(kObservers.size());
  for (std::size_t o = 0; o < kObservers.size(); ++o) {
    threads.emplace_back([&, o] {
      std::mt19937 rnd(static_cast<unsigned>(o) * 7919u + 1);
      const std::string state = kObservers[o] + ".findings";
      for (int i = 0; i < kRounds; ++i) {
        const int k = static_cast<int>(rnd() % kKeys);
        auto f = MakeFinding("module", idOf(k), "data-quiet", rnd() % 2 ? "urgent" : "warning", kObservers[o]);
        f.Needs = rnd() % 2 ? "a restart" : "";
        f.Summary = fmt::format("seen {}", rnd() % 3);
        if (rnd() % 3 == 0) {
          runtime.Delete(state, f.Key);
          lastSaid[o][k].reset();
        } else {
          EXPECT_TRUE(runtime.Put(state, f.Key, Encoded(f)));
          lastSaid[o][k] = f;
        }
      }
    });
  }
  threads.emplace_back([&] {  // the healers
    std::mt19937 rnd(17);
    for (int i = 0; i < kRounds; ++i) {
      // Each attempt key keeps naming one condition.
      const int k = static_cast<int>(rnd() % kKeys);
      const std::string key = fmt::format("attempt-{}-{}", k, rnd() % 2);
      if (rnd() % 3 == 0) {
        runtime.Delete("orvel-healers.attempts", key);
      } else {
        auto a = MakeAttempt(keyOf(k), rnd() % 4 ? "failed" : "escalated",
                             At("2026-01-05T11:00:00Z") + std::chrono::seconds(rnd() % 20));
        EXPECT_TRUE(runtime.Put("orvel-healers.attempts", key, health::EncodeAttempt(a)));
      }
    }
  });
  int silenced = 0;
  threads.emplace_back([&] {  // an operator silencing
    std::mt19937 rnd(29);
    for (int i = 0; i < kRounds / 4; ++i) {
      const std::string key = keyOf(static_cast<int>(rnd() % kKeys));
      auto answer = call("orvel-conditions.silence",
                         json::Value{{"key", key}, {"for", "168h"}, {"why", "night"}}.dump());
      if (!answer.isError) {
        ++silenced;
      } else {
        EXPECT_TRUE(answer.text == "no condition " + key + " is open" ||
                    answer.text == "the condition " + key + " kept moving under the silence")
            << answer.text;
      }
    }
  });
  threads.emplace_back([&] {  // resyncs settling every key
    for (int i = 0; i < kRounds / 40; ++i) {
      auto answer = call("orvel-conditions.resync", "{}");
      if (answer.isError) {
        EXPECT_NE(answer.text.find(" kept moving under this write"), std::string::npos) << answer.text;
      }
    }
  });
  for (auto& t : threads) t.join();

  // Quiet: a sentinel through each watch, behind everything the threads
  // wrote, is taken only once all of that has been handled.
  auto saidAbout = [&](const std::string& key, const std::string& change) {
    for (const auto& p : runtime.Publications()) {
      if (!p.subject.starts_with(kSeat)) continue;
      auto e = health::DecodeEvent(p.body);
      if (e && e->Condition.Key == key && e->Change == change) return true;
    }
    return false;
  };
  std::vector<std::string> sentinels;
  for (const std::string& observer : kObservers) {
    auto f = MakeFinding("module", "sentinel." + observer, "data-quiet", "warning", observer);
    ASSERT_TRUE(runtime.Put(observer + ".findings", f.Key, Encoded(f)));
    sentinels.push_back(f.Key);
  }
  for (const std::string& key : sentinels)
    ASSERT_TRUE(runtime.WaitUntil([&] { return saidAbout(key, "raised"); }, 30s)) << key;
  ASSERT_TRUE(runtime.Put("orvel-healers.attempts", "sentinel",
                          health::EncodeAttempt(MakeAttempt(sentinels[0], "failed", At("2026-01-05T11:00:00Z")))));
  ASSERT_TRUE(runtime.WaitUntil([&] { return saidAbout(sentinels[0], "resolver"); }, 30s));
  // Settles that lost eight writes in a row are settled again.
  auto resynced = call("orvel-conditions.resync", "{}");
  ASSERT_FALSE(resynced.isError) << resynced.text;
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();

  // Nothing is left to settle.
  std::size_t written;
  {
    std::lock_guard lock(writesMu);
    written = writes.size();
  }
  ASSERT_FALSE(call("orvel-conditions.resync", "{}").isError);
  std::vector<Written> all;
  {
    std::lock_guard lock(writesMu);
    all = writes;
  }
  for (std::size_t i = written; i < all.size(); ++i)
    ADD_FAILURE() << "a resync after the race still wrote " << all[i].key;

  for (int k = 0; k < kKeys; ++k) {
    SCOPED_TRACE(keyOf(k));
    // The alphabetically first observer still reporting the key rules it.
    std::optional<health::Finding> rules;
    for (std::size_t o = 0; o < kObservers.size() && !rules; ++o) rules = lastSaid[o][k];
    auto entry = runtime.Get(kConditions, keyOf(k));
    ASSERT_EQ(entry.has_value(), rules.has_value());
    if (!rules) continue;
    auto c = health::DecodeCondition(entry->Value);
    ASSERT_TRUE(c) << entry->Value;
    EXPECT_EQ(c->Summary, rules->Summary);
    EXPECT_EQ(c->Needs, rules->Needs);
    EXPECT_EQ(c->Severity, c->Escalated() ? std::string("urgent") : rules->Severity);
  }

  // Every transition told once, on the seat and in history alike.
  const Told want = expectedTold(all);
  Told said, kept;
  for (const auto& p : runtime.Publications()) {
    if (!p.subject.starts_with(kSeat)) continue;
    auto e = health::DecodeEvent(p.body);
    ASSERT_TRUE(e) << p.body;
    EXPECT_EQ(p.subject, kSeat + e->Name);
    said.emplace(e->Change, health::EncodeCondition(e->Condition));
  }
  for (const std::string& k : runtime.Keys("orvel-conditions.history")) {
    auto entry = runtime.Get("orvel-conditions.history", k);
    ASSERT_TRUE(entry);
    auto e = health::DecodeEvent(entry->Value);
    ASSERT_TRUE(e) << entry->Value;
    kept.emplace(e->Change, health::EncodeCondition(e->Condition));
  }
  for (const auto& [change, n] : beyond(said, want)) ADD_FAILURE() << "said without a write: " << change << " x" << n;
  for (const auto& [change, n] : beyond(want, said)) ADD_FAILURE() << "written, never said: " << change << " x" << n;
  EXPECT_TRUE(kept == said) << "history keeps " << kept.size() << ", the seat heard " << said.size();
  EXPECT_GT(want.size(), 200u) << "the race hardly raced";

  // The only diagnostics a race may leave: settles that lost eight writes
  // in a row, settled again later, and the first views asked of an
  // assigner this runtime does not run.
  std::ifstream errors(stderrPath);
  int keptMoving = 0;
  for (std::string line; std::getline(errors, line);) {
    if (line.find(" kept moving under this write, 8 tries") != std::string::npos) {
      ++keptMoving;
    } else if (!line.starts_with("the first view orvel-delivery-assigner.")) {
      ADD_FAILURE() << "diagnostic: " << line;
    }
  }
  std::filesystem::remove(stderrPath);
  EXPECT_FALSE(runtime.Stop(kModule));

  std::map<std::string, int> byChange;
  for (const auto& e : want) ++byChange[e.first];
  std::string counts;
  for (const auto& [change, n] : byChange) counts += fmt::format("{}{} {}", counts.empty() ? "" : ", ", n, change);
  std::printf(
      "[figure] settle race over the pipes: %d writers' rounds, %zu condition writes, %zu transitions told "
      "once each (%s), %d silences, %d settles lost 8 writes; quiet after %.1f s\n",
      kRounds * static_cast<int>(kObservers.size() + 1), all.size(), want.size(), counts.c_str(), silenced, keptMoving,
      took);
}

}  // namespace
}  // namespace orvel::reliability

// What the keeper's tests share: a clock they move by hand, findings,
// attempts, wants and haves that decode, and a rig that wires a keeper to
// an in-memory store and records what it logs and says.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "modules/orvel-conditions/keeper/keeper.h"
#include "modules/orvel-conditions/keeper/memory_store.h"
#include "sdk/gofmt/gofmt.h"
#include "sdk/health/finding.h"
#include "sdk/health/json_form.h"
#include "sdk/health/key.h"

namespace orvel::conditions::testing {

inline Instant At(std::string_view text) {
  Instant t;
  EXPECT_TRUE(gofmt::ParseRfc3339(text, t)) << text;
  return t;
}

// A clock that only moves when told; safe to share among threads.
class TestClock {
 public:
  explicit TestClock(Instant start) : now_(start.time_since_epoch().count()) {}
  Instant Now() const { return Instant(Nanos(now_.load())); }
  void Set(Instant t) { now_.store(t.time_since_epoch().count()); }
  void Advance(Nanos d) { now_.fetch_add(d.count()); }

 private:
  std::atomic<std::int64_t> now_;
};

// A finding that passes the check, about `id` in `scope`.
inline health::Finding MakeFinding(std::string_view scope, std::string_view id, std::string_view kind,
                                   std::string_view severity = "warning",
                                   std::string_view observer = "orvel-self-check") {
  health::Finding f;
  f.V = 1;
  f.Kind = std::string(kind);
  f.Subject.Scope = std::string(scope);
  f.Subject.ID = std::string(id);
  f.Key = health::FindingKey(scope, id, kind);
  f.Severity = std::string(severity);
  f.Summary = std::string(kind) + " on " + std::string(id);
  f.Headline = "Something is wrong";
  f.Explanation = "The observer saw it.";
  f.Resolved = "when it is right again";
  f.Source = "D13";
  f.Observer = std::string(observer);
  f.At = At("2026-01-05T10:00:00Z");
  return f;
}

inline std::string Encoded(const health::Finding& f) {
  auto text = health::EncodeFinding(f);
  EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().text());
  return text ? *text : "";
}

inline health::Attempt MakeAttempt(std::string_view condition, std::string_view outcome, Instant begun,
                                   std::string_view healer = "restarter") {
  health::Attempt a;
  a.Healer = std::string(healer);
  a.Condition = std::string(condition);
  a.Kind = "data-quiet";
  a.BudgetKey = "restarts";
  a.Act = "restart the module";
  a.Outcome = std::string(outcome);
  a.Begun = begun;
  return a;
}

// Fingerprints and digests of the new form, as wants name them.
inline const std::string kFp1 = "src2:" + std::string(64, 'a');
inline const std::string kFp2 = "src2:" + std::string(64, 'b');
inline const std::string kD1 = "sha256:" + std::string(64, '1');

inline std::string WantOf(const std::string& fp) {
  return R"({"v":1,"fp":")" + fp + R"(","composed":")" + kD1 + R"("})";
}
// A have of `fp` in `phase` with `health`.
inline std::string HaveOf(const std::string& fp, std::string_view phase, std::string_view health = "ok") {
  return R"({"v":1,"fp":")" + fp + R"(","phase":")" + std::string(phase) + R"(","health":")" + std::string(health) +
         R"("})";
}

// A keeper on a MemoryStore with a TestClock, capturing its lines and what
// it says.
struct Rig {
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  TestClock clock{At("2026-01-05T12:00:00Z")};
  Keeper keeper;

  mutable std::mutex mu;
  std::vector<std::string> lines;
  std::vector<health::Event> said;
  Error sayFails;  // what Say answers; success unless set

  Rig() {
    keeper.Store = store;
    keeper.Now = [this] { return clock.Now(); };
    keeper.Logf = [this](std::string_view line) {
      std::lock_guard lock(mu);
      lines.emplace_back(line);
    };
    keeper.Say = [this](const health::Event& e) {
      std::lock_guard lock(mu);
      said.push_back(e);
      return sayFails;
    };
  }

  Error Put(const health::Finding& f) { return keeper.OnFinding(f.Observer, f.Key, Encoded(f), false); }
  Error Withdraw(const health::Finding& f) { return keeper.OnFinding(f.Observer, f.Key, "", true); }

  // The stored condition of `key`; fails the test when there is none.
  health::Condition Stored(std::string_view key) const {
    auto text = store->Value(kConditionsState, key);
    EXPECT_TRUE(text.has_value()) << "no condition " << key;
    if (!text) return {};
    auto c = health::DecodeCondition(*text);
    EXPECT_TRUE(c.has_value()) << *text;
    return c ? *c : health::Condition{};
  }
  bool Has(std::string_view key) const { return store->Value(kConditionsState, key).has_value(); }

  // The history, in key order.
  std::vector<health::Event> History() const {
    std::vector<health::Event> out;
    for (const auto& [key, text] : store->Values(kHistoryState)) {
      auto e = health::DecodeEvent(text);
      EXPECT_TRUE(e.has_value()) << text;
      if (e) out.push_back(*e);
    }
    return out;
  }
  // The change words of the history, in key order.
  std::vector<std::string> Changes() const {
    std::vector<std::string> out;
    for (const health::Event& e : History()) out.push_back(e.Change);
    return out;
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu);
    return lines;
  }
  std::vector<health::Event> Said() const {
    std::lock_guard lock(mu);
    return said;
  }
};

}  // namespace orvel::conditions::testing

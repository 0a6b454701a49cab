// The keeper against the in-memory store: how many raise, change and clear
// cycles it settles per second over 10,000 keys, what a settle that changes
// nothing costs, and what listing 10,000 open conditions costs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "modules/orvel-conditions/keeper/keeper.h"
#include "modules/orvel-conditions/keeper/memory_store.h"
#include "sdk/gofmt/gofmt.h"
#include "sdk/health/finding.h"
#include "sdk/health/key.h"

namespace {

using namespace orvel;
using namespace orvel::conditions;

constexpr int kKeys = 10000;

Instant At(std::string_view text) {
  Instant t;
  if (!gofmt::ParseRfc3339(text, t)) std::abort();
  return t;
}

// A finding of the size observers write, about module i on its node.
health::Finding findingOf(int i, std::string_view severity) {
  health::Finding f;
  f.V = 1;
  f.Kind = "module-restarting";
  f.Subject = {"module", "app-" + std::to_string(i) + ".node-" + std::to_string(i % 40), "", {}};
  f.Key = health::FindingKey(f.Subject.Scope, f.Subject.ID, f.Kind);
  f.Severity = std::string(severity);
  f.Summary = "the module restarted 6 times in 10m0s";
  f.Headline = "A module keeps restarting";
  f.Explanation = "The node engine restarted the module after each exit; the last exit status was 2.";
  f.Resolved = "when the module has run for 10 minutes without a restart";
  f.Needs = "a working configuration";
  f.Actions = {{"Show the module's log", "node-engine.logs", "", {{"lines", "200"}}, "operator"}};
  for (int e = 0; e < 5; ++e) {
    f.Evidence.push_back({At("2026-01-05T10:00:00Z") - std::chrono::minutes(e), "exit status 2 after 41s"});
  }
  f.Source = "S9";
  f.Observer = "orvel-delivery-watchman";
  f.At = At("2026-01-05T10:00:00Z");
  return f;
}

struct Texts {
  std::string key, warning, urgent;
};

std::vector<Texts> texts() {
  std::vector<Texts> out;
  out.reserve(kKeys);
  for (int i = 0; i < kKeys; ++i) {
    out.push_back({findingOf(i, "warning").Key, *health::EncodeFinding(findingOf(i, "warning")),
                   *health::EncodeFinding(findingOf(i, "urgent"))});
  }
  return out;
}

struct Bench {
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  Keeper keeper;
  Instant now = At("2026-01-05T12:00:00Z");
  Bench() {
    store->KeepNoWrites();
    keeper.Store = store;
    keeper.Now = [this] { return now; };
  }
};

// One cycle: raise a key, change its severity (a "severity" transition),
// withdraw it (null, delete, "cleared"): three settles, four condition
// writes and three history entries.
void BM_RaiseChangeClear(benchmark::State& state) {
  static const std::vector<Texts> all = texts();
  Bench b;
  const std::string observer = "orvel-delivery-watchman";
  std::int64_t i = 0;
  for (auto _ : state) {
    const Texts& t = all[static_cast<std::size_t>(i % kKeys)];
    if (b.keeper.OnFinding(observer, t.key, t.warning, false) || b.keeper.OnFinding(observer, t.key, t.urgent, false) ||
        b.keeper.OnFinding(observer, t.key, "", true)) {
      state.SkipWithError("a settle failed");
      break;
    }
    b.now += std::chrono::minutes(11);  // raised anew each time, not reopened
    if (++i % kKeys == 0) {
      state.PauseTiming();
      b.store->Forget(kHistoryState);
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(i);
  state.counters["cycles/s"] = benchmark::Counter(static_cast<double>(i), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RaiseChangeClear)->Unit(benchmark::kMicrosecond);

// A finding rewritten with the same content over 10,000 open conditions:
// one read, no write.
void BM_SettleUnchanged(benchmark::State& state) {
  static const std::vector<Texts> all = texts();
  Bench b;
  for (const Texts& t : all) (void)b.keeper.OnFinding("orvel-delivery-watchman", t.key, t.warning, false);
  std::int64_t i = 0;
  for (auto _ : state) {
    const Texts& t = all[static_cast<std::size_t>(i++ % kKeys)];
    benchmark::DoNotOptimize(b.keeper.OnFinding("orvel-delivery-watchman", t.key, t.warning, false));
  }
  state.SetItemsProcessed(i);
}
BENCHMARK(BM_SettleUnchanged)->Unit(benchmark::kMicrosecond);

// Open over 10,000 open conditions: one Keys, 10,000 Gets and decodes, and
// the sort.
void BM_Open(benchmark::State& state) {
  static const std::vector<Texts> all = texts();
  Bench b;
  for (int i = 0; i < kKeys; ++i) {
    b.now += std::chrono::seconds(1);
    (void)b.keeper.OnFinding("orvel-delivery-watchman", all[i].key, i % 3 ? all[i].warning : all[i].urgent, false);
  }
  for (auto _ : state) {
    auto open = b.keeper.Open();
    if (!open || open->size() != static_cast<std::size_t>(kKeys)) {
      state.SkipWithError("Open did not list every condition");
      break;
    }
    benchmark::DoNotOptimize(open->data());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

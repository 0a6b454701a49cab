// Findings encoded and decoded per second: the keeper decodes every change
// of eight observers' findings, and the first-view reader encodes its own.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "sdk/gofmt/gofmt.h"
#include "sdk/health/finding.h"

namespace {

using orvel::health::Finding;

// Aborts on text that doesn't parse, so a mistyped timestamp ends the run instead of putting a
// default instant into the measured finding.
orvel::health::Instant At(std::string_view text) {
  orvel::health::Instant t;
  if (!orvel::gofmt::ParseRfc3339(text, t)) std::abort();
  return t;
}

// A finding of the size observers write: a subject on two machines, one
// suggested act and a full evidence list.
Finding RealisticFinding() {
  Finding f;
  f.Kind = "module-restarting";
  f.Subject = {"module", "node-3.orvel-delivery-assigner", "node-3", {"node-4"}};
  f.Key = "module.node-3.orvel-delivery-assigner.module-restarting";
  f.Severity = "urgent";
  f.Summary = "orvel-delivery-assigner on node-3 restarted 6 times in 10m0s";
  f.Headline = "A module keeps restarting";
  f.Explanation =
      "The node engine restarted the module after each exit; the last exit status was 2 and the last lines on its "
      "standard error name a missing file <config.json> & nothing else.";
  f.Resolved = "when the module has run for 10 minutes without a restart";
  f.Needs = "a working configuration";
  f.Actions = {{"Show the module's log",
                "node-engine.logs",
                "node-3",
                {{"lines", "200"}, {"module", "orvel-delivery-assigner"}},
                "operator"}};
  // Newest first, one minute apart: i = 0 gives 10:00:00.123456789 with "restart 10", i = 9 gives
  // 09:51:00.123456789 with "restart 1". The nanosecond fraction makes each timestamp carry all
  // nine digits.
  for (int i = 0; i < 10; ++i) {
    f.Evidence.push_back({At("2026-01-05T10:00:00.123456789Z") - std::chrono::minutes(i),
                          "exit status 2 after 41s of running, restart " + std::to_string(10 - i)});
  }
  f.Source = "module-watch.module-restarting";
  f.Observer = "module-watch";
  f.Run = "run-20260105-1";
  f.At = At("2026-01-05T10:00:01Z");
  return f;
}

// The finding is built once before the loop, so its strings and parsed times stay out of the
// measurement. Output sizes are summed as they come, and that sum gives the bytes per second.
void BM_EncodeFinding(benchmark::State& state) {
  Finding f = RealisticFinding();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = orvel::health::EncodeFinding(f);
    if (!text) std::abort();
    bytes += text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeFinding);

// Decodes one text again and again, encoded before timing starts. A failed encode aborts there,
// since the loop dereferences the text.
void BM_DecodeFinding(benchmark::State& state) {
  auto text = orvel::health::EncodeFinding(RealisticFinding());
  if (!text) std::abort();
  for (auto _ : state) {
    auto f = orvel::health::DecodeFinding(*text);
    if (!f) std::abort();
    benchmark::DoNotOptimize(f);
  }
  // Each iteration reads the same text, so iterations times its size is the exact byte count and
  // the loop needs no running sum.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text->size()));
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes_per_finding"] = static_cast<double>(text->size());
}
BENCHMARK(BM_DecodeFinding);

}  // namespace

BENCHMARK_MAIN();

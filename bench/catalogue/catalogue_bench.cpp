// The catalogue's assembly at start: a fresh registry of every seat and verb,
// and the one-off pieces beside it (the fixed tables and the patterns, which
// a program builds once and the registry then shares).
#include <benchmark/benchmark.h>

#include "sdk/catalogue/patterns.h"
#include "sdk/catalogue/registry.h"
#include "sdk/catalogue/registry_json.h"
#include "sdk/catalogue/tables.h"

namespace {

// What a program pays at start: the registry is built and kept.
void BM_BuildRegistry(benchmark::State& state) {
  for (auto _ : state) {
    auto registry = orvel::catalogue::BuildRegistry();
    if (!registry) {
      state.SkipWithError(registry.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(registry->get());
    state.PauseTiming();
    registry = {};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BuildRegistry)->Unit(benchmark::kMicrosecond);

// The same, with the registry freed again inside the timing.
void BM_BuildAndFreeRegistry(benchmark::State& state) {
  for (auto _ : state) {
    auto registry = orvel::catalogue::BuildRegistry();
    if (!registry) {
      state.SkipWithError(registry.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(registry->get());
  }
}
BENCHMARK(BM_BuildAndFreeRegistry)->Unit(benchmark::kMicrosecond);

void BM_CompilePatterns(benchmark::State& state) {
  for (auto _ : state) {
    orvel::catalogue::Patterns patterns;  // each compiles on first use
    benchmark::DoNotOptimize(patterns.ok());
  }
}
BENCHMARK(BM_CompilePatterns)->Unit(benchmark::kMicrosecond);

void BM_RegistryJson(benchmark::State& state) {
  auto registry = orvel::catalogue::Assemble();
  if (!registry) {
    state.SkipWithError(registry.error().text().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(orvel::catalogue::RegistryJson(**registry));
}
BENCHMARK(BM_RegistryJson)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

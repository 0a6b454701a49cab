// Round trips through the stand-in node runtime with one module session
// served in process: a compare-and-set write of a kept state, the hand-over
// of a change to the module's watch, and an ask that comes back to the
// module's own tool; and writes of the test API from one and four threads
// (the runtime's own cost, nothing watching).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "orvel-node/runtime.h"
#include "sdk/stdio/bus.h"
#include "sdk/stdio/session.h"
#include "sdk/stdio/state.h"
#include "sdk/stdio/watch.h"

namespace {

using orvel::Error;
namespace node = orvel::node;
namespace stdio = orvel::stdio;

// One runtime and one module for the whole program: a process has one
// current session.
node::Runtime& TheRuntime() {
  static node::Runtime* runtime = [] {
    auto* r = new node::Runtime();
    std::vector<stdio::Tool> tools{
        {"bench.echo", "Answers its arguments.", std::nullopt,
         [](const stdio::Call& call) -> orvel::Result<orvel::json::Value> { return call.Arguments; }}};
    if (Error err = r->AttachInProcess("bench",
                                       [tools](int in, int out) { return stdio::ServeOn("bench", tools, in, out); })) {
      std::fprintf(stderr, "%s\n", err.text().c_str());
      std::abort();
    }
    return r;
  }();
  return *runtime;
}

void BM_CompareAndSetWrite(benchmark::State& state) {
  TheRuntime();
  stdio::KeptState s("cas");
  (void)s.Create("k", orvel::json::Value(0));  // the first run creates it
  auto entry = s.Get("k");
  if (!entry || !*entry) {
    state.SkipWithError("the key is not there");
    return;
  }
  std::uint64_t revision = (*entry)->Revision;
  for (auto _ : state) {
    auto written = s.Update("k", orvel::json::Value(1), revision);
    if (!written) {
      state.SkipWithError(written.error().text().c_str());
      break;
    }
    revision = *written;
  }
}
BENCHMARK(BM_CompareAndSetWrite)->UseRealTime();

// What the module's watch has handled, shared by every run (a watch lasts
// for the rest of the process).
struct Watched {
  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t seen = 0;
};

Watched* WatchOnce() {
  static Watched* w = [] {
    auto* watched = new Watched();
    Error err = stdio::Watch("watched", "", [watched](const stdio::StateChange& c) {
      std::lock_guard lock(watched->mu);
      watched->seen = c.Revision;
      watched->cv.notify_all();
      return Error();
    });
    return err ? nullptr : watched;
  }();
  return w;
}

void BM_ChangeToWatch(benchmark::State& state) {
  node::Runtime& runtime = TheRuntime();
  Watched* w = WatchOnce();
  if (w == nullptr) {
    state.SkipWithError("the watch was refused");
    return;
  }
  for (auto _ : state) {
    std::uint64_t revision = runtime.Put("bench.watched", "k", "1").value_or(0);
    std::unique_lock lock(w->mu);
    w->cv.wait(lock, [&] { return w->seen >= revision; });
  }
}
BENCHMARK(BM_ChangeToWatch)->UseRealTime();

void BM_AskOwnTool(benchmark::State& state) {
  TheRuntime();
  for (auto _ : state) {
    auto got = stdio::Ask("bench.echo", R"({"a":1})");
    if (!got) {
      state.SkipWithError(got.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_AskOwnTool)->UseRealTime();

void BM_PutFromThreads(benchmark::State& state) {
  node::Runtime& runtime = TheRuntime();
  for (auto _ : state) {
    benchmark::DoNotOptimize(runtime.Put("bench.busy", "k" + std::to_string(state.thread_index()), "1"));
  }
}
BENCHMARK(BM_PutFromThreads)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

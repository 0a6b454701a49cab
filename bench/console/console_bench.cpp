// The console's side of the page's reads: the list of open conditions
// served over loopback HTTP as a browser asks for it (accepting Brotli and
// gzip), with the keeper's answer for n conditions ready at once, so only
// the console and its HTTP library are measured; and the framing of seat
// events for the live stream.
#include <httplib.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "orvel-node/console/console.h"
#include "orvel-node/console/sse_frame.h"

namespace {

using namespace orvel;

std::string listOf(int n) {
  std::string out = R"({"conditions":[)";
  for (int i = 0; i < n; ++i) {
    if (i) out += ',';
    out += fmt::format(
        R"({{"key":"machine.node-{0}.disk-full","kind":"disk-full","subject":{{"scope":"machine","id":"node-{0}","machine":"node-{0}"}},)"
        R"("severity":"warning","summary":"the disk of node {0} is full","headline":"disk-full","explanation":"the disk of node {0} is full.",)"
        R"("resolved":"when it is seen no more","needs":"","actions":[],"evidence":[{{"at":"2026-12-20T06:00:00Z","said":"0 bytes free"}}],)"
        R"("source":"S9","raised":"2026-12-20T06:00:00.123456789Z","last-observed":"2026-12-20T06:00:00Z","observations":1,"count":1,)"
        R"("resolver":"self","silenced":null,"epoch":0}})",
        i);
  }
  return out + fmt::format(R"(],"open":{}}})", n);
}

void BM_ListOverHttp(benchmark::State& state) {
  const std::string answer = listOf(static_cast<int>(state.range(0)));
  console::EventHub hub("orvel-conditions");
  console::ConsoleOptions o;
  o.call = [&answer](const std::string&, const std::string&, const std::string&) {
    return node::CallAnswer{answer, false};
  };
  auto c = console::Console::Start(o, hub);
  if (!c) {
    state.SkipWithError(c.error().text().c_str());
    return;
  }
  httplib::Client client("127.0.0.1", (*c)->Address().port);
  client.set_decompress(false);
  for (auto _ : state) {
    auto res = client.Get("/api/conditions", {{"Accept-Encoding", "gzip, deflate, br"}});
    if (!res || res->status != 200) {
      state.SkipWithError("the list was not served");
      return;
    }
    benchmark::DoNotOptimize(res->body.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(answer.size()));
}
BENCHMARK(BM_ListOverHttp)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_SseFrame(benchmark::State& state) {
  const std::string body = listOf(1).substr(15, 600);
  for (auto _ : state) benchmark::DoNotOptimize(console::SseFrame("condition-raised", body, 42));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_SseFrame);

}  // namespace

BENCHMARK_MAIN();

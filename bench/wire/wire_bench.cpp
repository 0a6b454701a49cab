// The wire's hot paths through its records (sdk/wire) beside the
// hand-written paths the session and the runtime used before, kept here
// only as the bound each record path must meet: reading a "tools/call"
// line, reading an "orvel/state" change, writing a change's params and a
// call's params. The pairs run in one process, so their ratio holds on
// another machine.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <optional>
#include <string>

#include "sdk/json/decode.h"
#include "sdk/json/raw.h"
#include "sdk/json/writer.h"
#include "sdk/wire/line.h"
#include "sdk/wire/state.h"
#include "sdk/wire/tools.h"

namespace {

using namespace orvel;

// Holds the same caller, arguments and name as kCallParams below, so the call's read and write
// benchmarks work on one record.
const std::string kCall =
    R"({"jsonrpc":"2.0","id":"node-17","method":"tools/call","params":{"_meta":{"orvel/caller":"node-a.keeper"},)"
    R"("arguments":{"key":"machine.n1.disk_full","limit":50},"name":"conditions_history"}})";
// Carries the same field values as kChangeParams, so a change to one needs the same change in the
// other to keep reading and writing comparable.
const std::string kChange =
    R"({"id":"node-18","jsonrpc":"2.0","method":"orvel/state","params":{"change":{"current":false,)"
    R"("key":"machine.n1.disk_full","op":"put","revision":1234,"state":"findings",)"
    R"("value":{"v":1,"severity":"urgent","count":12}},"watch":"module-3"}})";

// ---- Reading a call

void BM_ReadCall(benchmark::State& state) {
  // Declared outside the loop, so its construction is not timed and one room is passed to ReadLine
  // on every pass. The pair by hand does the same, which keeps the two comparable.
  json::RawObject::Room room;
  for (auto _ : state) {
    wire::Line line;
    // A line that fails to read marks the run as an error, so no timing is reported for it.
    if (!wire::ReadLine(kCall, line, &room)) state.SkipWithError("no line");
    wire::ToolsCallRead call = wire::ReadToolsCall(line.Params());
    // Nothing else uses the result; without this the compiler could drop the work being measured.
    benchmark::DoNotOptimize(call);
  }
}
BENCHMARK(BM_ReadCall);

void BM_ReadCallByHand(benchmark::State& state) {
  json::RawObject::Room room;
  for (auto _ : state) {
    wire::Line line;
    if (!wire::ReadLine(kCall, line, &room)) state.SkipWithError("no line");
    std::string name;
    std::optional<json::RawObject> arguments, meta;
    if (auto params = line.Params()) {
      // A true return from Member empties the name but does not end the read: arguments and _meta
      // are still looked up.
      if (json::Member(*params, "name", name)) name.clear();
      // Absent, null or empty arguments leave the optional unset; other arguments are split one
      // level, and the members inside are not decoded.
      if (auto a = params->Find("arguments"); a && !json::IsNullOrEmpty(*a)) {
        if (auto split = params->SplitMember(*a)) arguments = std::move(*split);
      }
      if (auto me = params->FindExact("_meta"); me && !json::IsNullOrEmpty(*me)) {
        if (auto split = params->SplitMember(*me)) meta = std::move(*split);
      }
    }
    auto caller = meta ? meta->FindExact("orvel/caller") : std::nullopt;
    benchmark::DoNotOptimize(name);
    benchmark::DoNotOptimize(arguments);
    benchmark::DoNotOptimize(caller);
  }
}
BENCHMARK(BM_ReadCallByHand);

// ---- Reading a change

void BM_ReadChange(benchmark::State& state) {
  json::RawObject::Room room;
  for (auto _ : state) {
    wire::Line line;
    if (!wire::ReadLine(kChange, line, &room)) state.SkipWithError("no line");
    wire::ChangeParams p;
    bool carried = wire::ReadChangeParams(*line.Params(), p);
    benchmark::DoNotOptimize(carried);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_ReadChange);

void BM_ReadChangeByHand(benchmark::State& state) {
  json::RawObject::Room room;
  for (auto _ : state) {
    wire::Line line;
    if (!wire::ReadLine(kChange, line, &room)) state.SkipWithError("no line");
    std::string watch;
    std::optional<wire::StateChange> change;
    if (auto params = line.Params()) {
      if (json::Member(*params, "watch", watch)) watch.clear();
      // Only an object is split. With any other kind, or no "change" at all, change stays unset
      // while watch keeps what was read.
      if (auto c = params->Find("change"); c && json::KindOf(*c) == json::Kind::Object) {
        if (auto cobj = params->SplitMember(*c)) {
          // Filled as a local and moved into change after the last member, with each unreadable
          // member falling back to empty, 0 or false on its own.
          wire::StateChange sc;
          if (json::Member(*cobj, "state", sc.State)) sc.State.clear();
          if (json::Member(*cobj, "key", sc.Key)) sc.Key.clear();
          if (json::Member(*cobj, "op", sc.Op)) sc.Op.clear();
          // The value stays JSON text, here {"v":1,"severity":"urgent","count":12}, and is not
          // decoded. A null leaves it empty, which the writer by hand turns back into null for a
          // put.
          if (auto v = cobj->Find("value"); v && !json::IsNullOrEmpty(*v)) sc.Value.assign(*v);
          if (json::Member(*cobj, "revision", sc.Revision)) sc.Revision = 0;
          if (json::Member(*cobj, "current", sc.Current)) sc.Current = false;
          change = std::move(sc);
        }
      }
    }
    benchmark::DoNotOptimize(watch);
    benchmark::DoNotOptimize(change);
  }
}
BENCHMARK(BM_ReadChangeByHand);

// ---- Writing a change's params

const wire::ChangeParams kChangeParams{
    {false, "machine.n1.disk_full", "put", 1234, "findings", R"({"v":1,"severity":"urgent","count":12})"},
    "module-3"};

void BM_WriteChange(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(wire::EncodeChangeParams(kChangeParams));
}
BENCHMARK(BM_WriteChange);

void BM_WriteChangeByHand(benchmark::State& state) {
  const wire::StateChange& c = kChangeParams.Change;
  for (auto _ : state) {
    // Doubled braces print as one. The text stops after the state with the change object still
    // open, so that a value can follow.
    std::string p = fmt::format(R"({{"change":{{"current":{},"key":{},"op":{},"revision":{},"state":{})",
                                c.Current ? "true" : "false", json::Quoted(c.Key), json::Quoted(c.Op), c.Revision,
                                json::Quoted(c.State));
    // Only a "put" carries a value. It is appended unquoted, so it must already be JSON text.
    if (c.Op == "put") p += ",\"value\":" + (c.Value.empty() ? std::string("null") : c.Value);
    // The first brace closes the change, the last one the params.
    p += "},\"watch\":" + json::Quoted(kChangeParams.Watch) + "}";
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_WriteChangeByHand);

// ---- Writing a call's params

const wire::ToolsCallParams kCallParams{
    wire::CallerMeta{"node-a.keeper"}, R"({"key":"machine.n1.disk_full","limit":50})", "conditions_history"};

void BM_WriteCall(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(wire::EncodeToolsCall(kCallParams));
}
BENCHMARK(BM_WriteCall);

void BM_WriteCallByHand(benchmark::State& state) {
  for (auto _ : state) {
    std::string p = "{";
    // Passed to all three WriteKey calls, which place the separators; no comma is written here.
    bool first = true;
    json::WriteKey(p, "_meta", first);
    // Meta must be set, as it is in kCallParams. This gives {"orvel/caller":"node-a.keeper"}.
    p += "{\"orvel/caller\":" + json::Quoted(kCallParams.Meta->Caller) + "}";
    json::WriteKey(p, "arguments", first);
    // Already JSON text; quoting it would turn the object into a string.
    p += kCallParams.Arguments;
    json::WriteKey(p, "name", first);
    json::WriteString(p, kCallParams.Name);
    p += '}';
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_WriteCallByHand);

// ---- Writing an answer's frame

const std::string kResult = R"({"key":"machine.n1.disk_full","revision":1234,"value":{"v":1}})";

void BM_WriteResult(benchmark::State& state) {
  // The id is passed as JSON text with its own quotes, so the frame holds "id":"module-12".
  for (auto _ : state) benchmark::DoNotOptimize(wire::ResultLine(R"("module-12")", kResult));
}
BENCHMARK(BM_WriteResult);

void BM_WriteResultByHand(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        fmt::format("{{\"id\":{},\"jsonrpc\":\"2.0\",\"result\":{}}}", R"("module-12")", kResult));
  }
}
BENCHMARK(BM_WriteResultByHand);

}  // namespace

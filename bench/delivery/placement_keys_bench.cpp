// PlacementKeys.Put of a node key naming 20 modules, each with ports,
// bindings and nested any-valued maps, with its module keys in place: one
// Put decodes the node key, reassembles the placement and recomputes every
// module's digest.
#include <benchmark/benchmark.h>

#include "sdk/delivery/placement_keys.h"

namespace orvel::delivery {
namespace {

constexpr int kModules = 20;

PlacedModule module(int i) {
  PlacedModule m;
  m.Module = "module-" + std::to_string(i);
  m.Ports = {{"80", 8000 + i}, {"443", 9000 + i}, {"9100", 19100 + i}};
  m.Bindings = {{"store", {"beta", "minio"}}, {"vault", {"gamma", "vault"}}, {"bus", {"alpha", "nats"}}};
  auto values = json::Value::parse(
      R"({"replicas":3,"limits":{"cpu":0.5,"memory":"512Mi","disk":{"size":1e10,"class":"ssd"}},
      "env":{"LOG_LEVEL":"info","URL":"https://x.example/a?b=1&c=<2>"},"list":[1,2.5,{"z":true,"a":null}]})");
  for (auto& [k, v] : values.items()) m.Values.emplace(k, v);
  m.OrvelWide = {{"domain", json::Value("orvel.example")}, {"site", json::Value::parse(R"({"name":"hq","zone":2})")}};
  m.HasOrvel = true;
  m.Layer = {{"tier", json::Value("web")}, {"weights", json::Value::parse("[0.1,0.2,0.7]")}};
  m.HasLayer = true;
  m.OrvelValues = {{"retention", json::Value(30.0)}};
  return m;
}

// Numbers of any-valued maps read back as doubles.
PlacedModule asRead(const PlacedModule& m) {
  PlacementModule key;
  key.V = 1;
  key.Node = "alpha";
  key.Placed = m;
  return DecodePlacementModule(Encode(key))->Placed;
}

void BM_PutNodeKeyOf20Modules(benchmark::State& state) {
  PlacementKeys keys;
  PlacementNode node;
  node.V = 1;
  node.Node = "alpha";
  node.Decided.Site = "hq";
  for (int i = 0; i < kModules; ++i) {
    PlacedModule m = asRead(module(i));
    PlacementModule key;
    key.V = 1;
    key.Node = "alpha";
    key.Placed = m;
    keys.Put("alpha." + m.Module, Encode(key), static_cast<std::uint64_t>(i + 1), false);
    node.Modules.push_back({m.Module, m.Digest()});
    node.Holds.push_back({"seat-" + std::to_string(i), "", m.Module, "", ""});
  }
  const std::string value = Encode(node);
  std::uint64_t revision = 100;
  for (auto _ : state) {
    auto answer = keys.Put("alpha.node", value, ++revision, false);
    if (answer.err) {
      state.SkipWithError(answer.err.text().c_str());
      break;
    }
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["node_key_bytes"] = static_cast<double>(value.size());
}
BENCHMARK(BM_PutNodeKeyOf20Modules);

}  // namespace
}  // namespace orvel::delivery

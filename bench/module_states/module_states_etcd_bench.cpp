// Kept-state round trips as a module makes them on etcd: a compare-and-set
// update and a get through the module library's KeptState, over the pipes
// of a session served in this process, to the runtime with its states in
// memory and to the runtime with its states on a throw-away three-member
// etcd cluster on loopback, side by side in rounds that take turns, with
// gRPC's own call of the same transaction (compare mod_revision, put) and
// the same range on the same cluster measured in the same rounds.
//
// Prints the median time of each, the ratio of etcd to memory, and what
// etcd adds over memory as a multiple of the raw gRPC round trip against
// the bound of 1.5; exits 1 when that is over the bound.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "etcd/etcdserver/etcdserverpb/rpc.grpc.pb.h"
#include "orvel-node/etcd/etcd_states.h"
#include "orvel-node/etcd/testing/etcd_cluster.h"
#include "orvel-node/runtime.h"
#include "sdk/cli/command_line.h"
#include "sdk/json/value.h"
#include "sdk/stdio/session.h"
#include "sdk/stdio/state.h"

namespace {

namespace etcd = orvel::node::etcd;
namespace stdio = orvel::stdio;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 7;
constexpr int kPerRound = 1000;
constexpr double kBound = 1.5;
const std::string kValue = R"({"v":1,"key":"machine.n1.disk_full","severity":"urgent","count":12})";

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "module_states_etcd_bench: %s\n", why.c_str());
  std::exit(2);
}

// Microseconds per call of `op`, run `n` times.
double perCall(int n, const std::function<bool()>& op) {
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    if (!op()) die("a call failed");
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One runtime and the keeper's session on it, attached for a round and
// stopped after it (a process has one current session at a time).
struct Served {
  std::unique_ptr<orvel::node::Runtime> runtime;
  std::uint64_t revision = 0;

  void attach() {
    if (orvel::Error err = runtime->AttachInProcess(
            "keeper", [](int in, int out) { return stdio::ServeOn("keeper", {}, in, out); })) {
      die(err.text());
    }
  }
  void stop() {
    if (orvel::Error err = runtime->Stop("keeper")) die(err.text());
  }
  // Both calls through the module's KeptState.
  bool update() {
    auto r = stdio::KeptState("cas").Update("k", stdio::JsonText{kValue}, revision);
    if (r) revision = *r;
    return r.has_value();
  }
  bool get() {
    auto r = stdio::KeptState("cas").Get("k");
    return r && *r;
  }
};

}  // namespace

int main(int argc, char** argv) {
  auto app = orvel::cli::App("module_states_etcd_bench",
                             "Kept-state round trips as a module makes them, in memory and on three etcd members, "
                             "against gRPC's own call of the same transaction.");
  if (auto ended = orvel::cli::Parse(*app, argc, argv)) return *ended;
  if (std::string why = etcd::testing::EtcdCluster::NotInstalled(); !why.empty()) {
    std::printf("module_states_etcd_bench: skipped: %s\n", why.c_str());
    return 0;
  }
  auto cluster = etcd::testing::EtcdCluster::Start({.Members = 3, .AutoCompaction = ""});
  if (!cluster) die(cluster.error().text());

  orvel::node::Options quiet;
  quiet.log = [](std::string_view) {};
  Served memory{std::make_unique<orvel::node::Runtime>(quiet)};
  etcd::EtcdOptions eo;
  auto endpoints = etcd::EtcdClient::ParseEndpoints((*cluster)->Endpoints());
  if (!endpoints) die(endpoints.error().text());
  eo.Client.Endpoints = *endpoints;
  auto states = etcd::EtcdStates::Connect(eo);
  if (!states) die(states.error().text());
  orvel::node::Options onEtcd = quiet;
  onEtcd.states = std::move(*states);
  Served onCluster{std::make_unique<orvel::node::Runtime>(onEtcd)};
  for (Served* s : {&memory, &onCluster}) {
    auto created = s->runtime->Create("keeper.cas", "k", kValue);
    if (!created) die(created.error().text());
    s->revision = *created;
  }

  // gRPC's own calls to the member the runtime asks first.
  auto channel = grpc::CreateChannel((*endpoints)[0].substr(7), grpc::InsecureChannelCredentials());
  auto kv = etcdserverpb::KV::NewStub(channel);
  const std::string rawKey = "/bench/raw";
  std::int64_t raw = 0;
  {
    grpc::ClientContext c;
    etcdserverpb::PutRequest put;
    put.set_key(rawKey);
    put.set_value(kValue);
    etcdserverpb::PutResponse r;
    if (!kv->Put(&c, put, &r).ok()) die("gRPC could not write");
    raw = r.header().revision();
  }
  auto rawUpdate = [&] {
    etcdserverpb::TxnRequest t;
    auto* cmp = t.add_compare();
    cmp->set_key(rawKey);
    cmp->set_target(etcdserverpb::Compare::MOD);
    cmp->set_result(etcdserverpb::Compare::EQUAL);
    cmp->set_mod_revision(raw);
    auto* p = t.add_success()->mutable_request_put();
    p->set_key(rawKey);
    p->set_value(kValue);
    grpc::ClientContext c;
    etcdserverpb::TxnResponse r;
    if (!kv->Txn(&c, t, &r).ok() || !r.succeeded()) return false;
    raw = r.header().revision();
    return true;
  };
  auto rawGet = [&] {
    etcdserverpb::RangeRequest q;
    q.set_key(rawKey);
    grpc::ClientContext c;
    etcdserverpb::RangeResponse r;
    return kv->Range(&c, q, &r).ok() && r.kvs_size() == 1;
  };

  std::vector<double> mu, mg, eu, eg, ru, rg;
  for (int round = 0; round <= kRounds; ++round) {  // round 0 warms every path
    memory.attach();
    double u = perCall(kPerRound, [&] { return memory.update(); });
    double g = perCall(kPerRound, [&] { return memory.get(); });
    memory.stop();
    onCluster.attach();
    double etu = perCall(kPerRound, [&] { return onCluster.update(); });
    double etg = perCall(kPerRound, [&] { return onCluster.get(); });
    onCluster.stop();
    double rawu = perCall(kPerRound, rawUpdate);
    double rawg = perCall(kPerRound, rawGet);
    if (round == 0) continue;
    mu.push_back(u), mg.push_back(g), eu.push_back(etu), eg.push_back(etg), ru.push_back(rawu), rg.push_back(rawg);
  }

  bool within = true;
  auto report = [&](const char* what, double m, double e, double r) {
    double added = (e - m) / r;
    within = within && added <= kBound;
    std::printf(
        "%-23s memory %6.1f us  etcd %6.1f us  gRPC %6.1f us  etcd/memory %5.2f  "
        "added/gRPC %.2f (bound %.2f)%s\n",
        what, m, e, r, e / m, added, kBound, added <= kBound ? "" : "  OVER");
  };
  std::printf("median of %d rounds of %d calls each, through a module session; three etcd members on loopback\n",
              kRounds, kPerRound);
  report("compare-and-set update", median(mu), median(eu), median(ru));
  report("get", median(mg), median(eg), median(rg));
  return within ? 0 : 1;
}

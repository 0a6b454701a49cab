// Kept-state round trips as a module makes them: a compare-and-set update
// and a get through the module library's KeptState, over the pipes of a
// session served in this process, to the runtime with its states in memory
// and to the runtime with its states on JetStream (one throw-away loopback
// nats-server), side by side in rounds that take turns, with libnats' own
// kvStore_Update and kvStore_Get on the same server measured in the same
// rounds.
//
// Prints the median time of each, the ratio of JetStream to memory, and
// what JetStream adds over memory as a multiple of the raw libnats round
// trip against the bound of 1.5; exits 1 when that is over the bound.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nats/nats.h>

#include "orvel-node/jetstream/jetstream_states.h"
#include "orvel-node/jetstream/testing/nats_server.h"
#include "orvel-node/runtime.h"
#include "sdk/cli/command_line.h"
#include "sdk/json/value.h"
#include "sdk/stdio/session.h"
#include "sdk/stdio/state.h"

namespace {

namespace js = orvel::node::jetstream;
namespace stdio = orvel::stdio;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 7;
constexpr int kPerRound = 1000;
constexpr double kBound = 1.5;
const std::string kValue = R"({"v":1,"key":"machine.n1.disk_full","severity":"urgent","count":12})";

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "module_states_bench: %s\n", why.c_str());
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
  auto app = orvel::cli::App("module_states_bench",
                             "Kept-state round trips as a module makes them, in memory and on JetStream, "
                             "against libnats' own round trip.");
  if (auto ended = orvel::cli::Parse(*app, argc, argv)) return *ended;
  if (std::string why = js::testing::NatsServer::NotInstalled(); !why.empty()) {
    std::printf("module_states_bench: skipped: %s\n", why.c_str());
    return 0;
  }
  auto server = js::testing::NatsServer::Start();
  if (!server) die(server.error().text());

  orvel::node::Options quiet;
  quiet.log = [](std::string_view) {};
  Served memory{std::make_unique<orvel::node::Runtime>(quiet)};
  js::JetStreamOptions jo;
  jo.Url = (*server)->Url();
  auto states = js::JetStreamStates::Connect(jo);
  if (!states) die(states.error().text());
  orvel::node::Options onNats = quiet;
  onNats.states = std::move(*states);
  Served jetstream{std::make_unique<orvel::node::Runtime>(onNats)};
  for (Served* s : {&memory, &jetstream}) {
    auto created = s->runtime->Create("keeper.cas", "k", kValue);
    if (!created) die(created.error().text());
    s->revision = *created;
  }

  natsOptions* no = nullptr;
  natsConnection* nc = nullptr;
  jsCtx* jsc = nullptr;
  kvStore* kv = nullptr;
  natsOptions_Create(&no);
  natsOptions_SetURL(no, jo.Url.c_str());
  natsOptions_SetSendAsap(no, true);
  if (natsConnection_Connect(&nc, no) != NATS_OK || natsConnection_JetStream(&jsc, nc, nullptr) != NATS_OK ||
      js_KeyValue(&kv, jsc, "keeper_cas") != NATS_OK) {
    die("libnats could not open the bucket keeper_cas");
  }
  std::uint64_t raw = 0;
  if (kvStore_PutString(&raw, kv, "raw", kValue.c_str()) != NATS_OK) die("libnats could not write");
  auto rawUpdate = [&] {
    return kvStore_Update(&raw, kv, "raw", kValue.data(), static_cast<int>(kValue.size()), raw) == NATS_OK;
  };
  auto rawGet = [&] {
    kvEntry* e = nullptr;
    bool ok = kvStore_Get(&e, kv, "raw") == NATS_OK;
    kvEntry_Destroy(e);
    return ok;
  };

  std::vector<double> mu, mg, ju, jg, ru, rg;
  for (int round = 0; round <= kRounds; ++round) {  // round 0 warms every path
    memory.attach();
    double u = perCall(kPerRound, [&] { return memory.update(); });
    double g = perCall(kPerRound, [&] { return memory.get(); });
    memory.stop();
    jetstream.attach();
    double jsu = perCall(kPerRound, [&] { return jetstream.update(); });
    double jsg = perCall(kPerRound, [&] { return jetstream.get(); });
    jetstream.stop();
    double rawu = perCall(kPerRound, rawUpdate);
    double rawg = perCall(kPerRound, rawGet);
    if (round == 0) continue;
    mu.push_back(u), mg.push_back(g), ju.push_back(jsu), jg.push_back(jsg), ru.push_back(rawu), rg.push_back(rawg);
  }

  bool within = true;
  auto report = [&](const char* what, double m, double j, double r) {
    double added = (j - m) / r;
    within = within && added <= kBound;
    std::printf(
        "%-23s memory %6.1f us  JetStream %6.1f us  libnats %6.1f us  JetStream/memory %5.2f  "
        "added/libnats %.2f (bound %.2f)%s\n",
        what, m, j, r, j / m, added, kBound, added <= kBound ? "" : "  OVER");
  };
  std::printf("median of %d rounds of %d calls each, through a module session; one loopback nats-server\n", kRounds,
              kPerRound);
  report("compare-and-set update", median(mu), median(ju), median(ru));
  report("get", median(mg), median(jg), median(rg));

  kvStore_Destroy(kv);
  jsCtx_Destroy(jsc);
  natsConnection_Destroy(nc);
  natsOptions_Destroy(no);
  return within ? 0 : 1;
}

// Round trips of kept states on JetStream: a compare-and-set update and a
// get through JetStreamStates against the same calls of libnats' own
// key-value API (kvStore_Update, kvStore_Get), side by side on one bucket of
// one throw-away loopback server, in rounds that take turns. Prints the
// median time of each and the ratio against the bound of 1.5; exits 1 when
// a ratio is over it.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <nats/nats.h>

#include "orvel-node/jetstream/jetstream_states.h"
#include "orvel-node/jetstream/testing/nats_server.h"
#include "sdk/cli/command_line.h"

namespace {

namespace js = orvel::node::jetstream;
using Clock = std::chrono::steady_clock;

// An odd number, so that the median is a measured round: index 7 / 2 = 3, the fourth of seven
// sorted values.
constexpr int kRounds = 7;
constexpr int kPerRound = 2000;
constexpr double kBound = 1.5;

// Microseconds per call of `op`, run `n` times.
double perCall(int n, const std::function<bool()>& op) {
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    if (!op()) {
      std::fprintf(stderr, "jetstream_bench: a call failed\n");
      // Status 2 marks a run that could not be measured, leaving 1 for a ratio over the bound.
      std::exit(2);
    }
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
}

// Takes a copy, so sorting leaves the caller's rounds in order. The vector must not be empty, as
// the middle element is read unchecked.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  auto app = orvel::cli::App("jetstream_bench",
                             "Kept-state round trips on JetStream against libnats' own key-value calls; exits "
                             "1 when a ratio is over its bound.");
  if (auto ended = orvel::cli::Parse(*app, argc, argv)) return *ended;
  if (std::string why = js::testing::NatsServer::NotInstalled(); !why.empty()) {
    std::printf("jetstream_bench: skipped: %s\n", why.c_str());
    return 0;
  }
  auto server = js::testing::NatsServer::Start();
  if (!server) {
    std::fprintf(stderr, "jetstream_bench: %s\n", server.error().text().c_str());
    return 2;
  }
  js::JetStreamOptions options;
  options.Url = (*server)->Url();
  auto states = js::JetStreamStates::Connect(options);
  if (!states) {
    std::fprintf(stderr, "jetstream_bench: %s\n", states.error().text().c_str());
    return 2;
  }
  const std::string state = "bench.cas";
  const std::string value = R"({"v":1,"key":"machine.n1.disk_full","severity":"urgent","count":12})";
  // The revision returned here is what the first oursUpdate has to name as the current one.
  std::uint64_t ours = (*states)->Create(state, "ours", value, std::nullopt).value();

  natsOptions* no = nullptr;
  natsConnection* nc = nullptr;
  jsCtx* jsc = nullptr;
  kvStore* kv = nullptr;
  natsOptions_Create(&no);
  natsOptions_SetURL(no, options.Url.c_str());
  // Has libnats write each message at once instead of leaving it to its flusher thread, whose
  // delay would count towards the raw time and lower the ratio.
  natsOptions_SetSendAsap(no, true);
  // Each handle is made from the one before, so the chain stops at the first failure. js_KeyValue
  // opens an existing bucket and does not create one, so the Create through JetStreamStates has to
  // come first.
  if (natsConnection_Connect(&nc, no) != NATS_OK || natsConnection_JetStream(&jsc, nc, nullptr) != NATS_OK ||
      js_KeyValue(&kv, jsc, "bench_cas") != NATS_OK) {
    std::fprintf(stderr, "jetstream_bench: libnats could not open the bucket\n");
    return 2;
  }
  std::uint64_t raw = 0;
  // The raw side has its own key in the shared bucket, so neither side's updates change the
  // revision the other compares against.
  kvStore_PutString(&raw, kv, "raw", value.c_str());

  auto rawUpdate = [&] {
    // The last argument passes the old revision by value, and on success the call stores the new
    // one in raw for the next update. Revisions are stream sequence numbers shared by the whole
    // bucket, so they can jump by more than one.
    return kvStore_Update(&raw, kv, "raw", value.data(), static_cast<int>(value.size()), raw) == NATS_OK;
  };
  auto oursUpdate = [&] {
    auto r = (*states)->Update(state, "ours", value, ours);
    if (r) ours = *r;
    return r.has_value();
  };
  auto rawGet = [&] {
    kvEntry* e = nullptr;
    bool ok = kvStore_Get(&e, kv, "raw") == NATS_OK;
    kvEntry_Destroy(e);
    return ok;
  };
  auto oursGet = [&] {
    auto r = (*states)->Get(state, "ours");
    // The outer result says whether the call worked, the inner one whether the key was found; a
    // missing key counts as a failed call.
    return r.has_value() && r->has_value();
  };

  // Warm both paths, then take turns.
  for (const std::function<bool()>& op : {std::function<bool()>(rawUpdate), std::function<bool()>(oursUpdate),
                                          std::function<bool()>(rawGet), std::function<bool()>(oursGet)}) {
    // The std::function objects hold copies of the lambdas, but those capture by reference, so the
    // warm-up advances raw and ours themselves and the timed updates start from current revisions.
    perCall(200, op);
  }
  std::vector<double> ru, ou, rg, og;
  for (int round = 0; round < kRounds; ++round) {
    // Taking turns within a round spreads any drift of the machine or server over all four series.
    ru.push_back(perCall(kPerRound, rawUpdate));
    ou.push_back(perCall(kPerRound, oursUpdate));
    rg.push_back(perCall(kPerRound, rawGet));
    og.push_back(perCall(kPerRound, oursGet));
  }
  bool within = true;
  auto report = [&](const char* what, double rawUs, double oursUs) {
    double ratio = oursUs / rawUs;
    // A ratio of exactly 1.5 passes (150 us against 100 us), while 1.6 clears the flag, and no
    // later report can set it again.
    within = within && ratio <= kBound;
    std::printf("%-24s libnats %7.1f us   JetStreamStates %7.1f us   ratio %.2f (bound %.2f)%s\n", what, rawUs, oursUs,
                ratio, kBound, ratio <= kBound ? "" : "  OVER");
  };
  std::printf("median of %d rounds of %d calls each, one loopback nats-server\n", kRounds, kPerRound);
  report("compare-and-set update", median(ru), median(ou));
  report("get", median(rg), median(og));

  // Released in reverse order of creation, since the store uses the context and the context uses
  // the connection.
  kvStore_Destroy(kv);
  jsCtx_Destroy(jsc);
  natsConnection_Destroy(nc);
  natsOptions_Destroy(no);
  return within ? 0 : 1;
}

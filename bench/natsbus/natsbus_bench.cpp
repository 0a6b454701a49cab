// The bus across two runtimes on one throw-away loopback nats-server beside
// the in-memory bus of one runtime: ask round trips (a module served in this
// process asks the echo tool of the demo module, a child process) and
// events handed to a subscribed module per second. Each is measured in
// rounds that take turns; the medians and the ratio of NATS to in-memory
// are printed, with libnats' own request/reply on the same server as the
// floor an ask over NATS stands on, and what an ask over NATS takes beyond
// the in-memory one (the same two pipe trips) against that floor.
//
//   natsbus_bench [--rounds N] [--only memory|nats|libnats]
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nats/nats.h>

#include "orvel-node/jetstream/testing/nats_server.h"
#include "orvel-node/natsbus/nats_bus.h"
#include "orvel-node/runtime.h"
#include "sdk/cli/command_line.h"
#include "sdk/stdio/bus.h"
#include "sdk/stdio/session.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace node = orvel::node;
using orvel::Error;

constexpr int kAsks = 1000;
constexpr int kEvents = 20000;

// NaN for a part left out (--only).
double median(std::vector<double> v) {
  if (v.empty()) return std::nan("");
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "natsbus_bench: %s\n", why.c_str());
  std::exit(2);
}

// One setup: the runtime the asking and hearing module is attached to, and
// the one that publishes the events and runs the demo.
struct Setup {
  std::unique_ptr<node::Runtime> here;
  std::unique_ptr<node::Runtime> there;  // null: both on `here`
  std::atomic<int> heard{0};

  node::Runtime& publisher() { return there ? *there : *here; }
};

void attach(Setup& s) {
  Error err = s.here->AttachInProcess("bench",
                                      [](int in, int out) { return orvel::stdio::ServeOn("bench", {}, in, out); });
  if (err) die(err.text());
  if (Error e = orvel::stdio::Subscribe("bench.events.#", [&s](const orvel::stdio::Envelope&) {
        s.heard.fetch_add(1, std::memory_order_relaxed);
        return orvel::Error();
      })) {
    die(e.text());
  }
  if (Error e = s.publisher().Start("demo", ORVEL_NODE_DEMO)) die(e.text());
}

// Microseconds per ask round trip.
double askRound() {
  auto start = Clock::now();
  for (int i = 0; i < kAsks; ++i) {
    auto got = orvel::stdio::Ask("demo.echo", R"({"n":1})");
    if (!got) die(got.error().text());
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kAsks;
}

// Events per second from publishing the first to the module's handling the last.
double eventRound(Setup& s) {
  s.heard = 0;
  auto start = Clock::now();
  for (int i = 0; i < kEvents; ++i) {
    if (Error e = s.publisher().Publish("bench.events.tick", R"({"n":1})")) die(e.text());
  }
  if (!s.here->WaitUntil([&] { return s.heard.load() >= kEvents; }, 60000ms)) die("the events did not all arrive");
  return kEvents / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  auto app = orvel::cli::App("natsbus_bench",
                             "Asks and events over NATS across two runtimes beside the in-memory bus, with "
                             "libnats' own request/reply as the floor.");
  int rounds = 5;
  std::string only;
  app->add_option("--rounds", rounds, "rounds measured")->check(CLI::PositiveNumber)->capture_default_str();
  app->add_option("--only", only, "measure only this part (for a profile): memory, nats or libnats")
      ->check(CLI::IsMember({"memory", "nats", "libnats"}));
  if (auto ended = orvel::cli::Parse(*app, argc, argv)) return *ended;
  namespace testing = node::jetstream::testing;
  if (std::string why = testing::NatsServer::NotInstalled(); !why.empty()) {
    std::printf("natsbus_bench: skipped: %s\n", why.c_str());
    return 0;
  }
  testing::NatsServer::Options so;
  so.JetStream = false;
  auto server = testing::NatsServer::Start(so);
  if (!server) die(server.error().text());
  const std::string url = (*server)->Url();

  std::vector<double> memAsk, memEvents, natsAsk, natsEvents, rawAsk;
  for (int round = 0; round < rounds; ++round) {
    if (only.empty() || only == "memory") {
      Setup s;
      s.here = std::make_unique<node::Runtime>();
      attach(s);
      memAsk.push_back(askRound());
      memEvents.push_back(eventRound(s));
    }
    if (only.empty() || only == "nats") {
      auto bus = [&] {
        node::natsbus::NatsBusOptions o;
        o.Url = url;
        auto b = node::natsbus::NatsBus::Connect(o);
        if (!b) die(b.error().text());
        return *b;
      };
      node::Options a, b;
      a.node = "node-a";
      a.bus = bus();
      b.node = "node-b";
      b.bus = bus();
      Setup s;
      s.here = std::make_unique<node::Runtime>(a);
      s.there = std::make_unique<node::Runtime>(b);
      attach(s);
      natsAsk.push_back(askRound());
      natsEvents.push_back(eventRound(s));
    }
    if (only.empty() || only == "libnats") {
      // libnats alone: a responder answering at once, and a requester.
      natsOptions* opts = nullptr;
      natsConnection* nc = nullptr;
      natsSubscription* sub = nullptr;
      natsOptions_Create(&opts);
      natsOptions_SetURL(opts, url.c_str());
      natsOptions_SetSendAsap(opts, true);
      if (natsConnection_Connect(&nc, opts) != NATS_OK) die("libnats did not connect");
      natsConnection_Subscribe(
          &sub, nc, "raw.echo",
          [](natsConnection* c, natsSubscription*, natsMsg* m, void*) {
            natsConnection_Publish(c, natsMsg_GetReply(m), natsMsg_GetData(m), natsMsg_GetDataLength(m));
            natsMsg_Destroy(m);
          },
          nullptr);
      natsConnection_Flush(nc);
      auto start = Clock::now();
      for (int i = 0; i < kAsks; ++i) {
        natsMsg* reply = nullptr;
        if (natsConnection_RequestString(&reply, nc, "raw.echo", R"({"n":1})", 5000) != NATS_OK) die("raw request");
        natsMsg_Destroy(reply);
      }
      rawAsk.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kAsks);
      natsSubscription_Destroy(sub);
      natsConnection_Destroy(nc);
      natsOptions_Destroy(opts);
    }
  }
  double ma = median(memAsk), na = median(natsAsk), ra = median(rawAsk);
  double me = median(memEvents), ne = median(natsEvents);
  std::printf("ask round trip:   in memory %8.1f us   over NATS, two runtimes %8.1f us   ratio %.2f\n", ma, na,
              na / ma);
  std::printf("                  libnats request/reply alone %8.1f us   asks over NATS / that %.2f\n", ra, na / ra);
  // An ask over NATS makes the in-memory ask's two trips through modules'
  // pipes (asker to runtime, runtime to the asked module) and one NATS
  // round trip: what the bus adds is measured against libnats alone.
  std::printf("                  over NATS less in memory %8.1f us   / libnats request/reply %.2f\n", na - ma,
              (na - ma) / ra);
  std::printf("events per second: in memory %9.0f   over NATS, two runtimes %9.0f   ratio %.2f\n", me, ne, ne / me);
  nats_Close();
  return 0;
}

// A storm of findings: 10,000 findings written at once by 10 writers into
// the findings states of the observers the keeper watches directly, and the
// time until the keepers told every condition raised (a seat publication
// each), with one keeper and with two, the real orvel-conditions under
// orvel-node on each node. The kept states are in the node's memory (one
// keeper only: memory is not shared between nodes), on one throw-away
// loopback nats-server, or on three etcd members with the bus on the
// nats-server (--engine).
//
// The bound is measured in the same round on the same engine: the rate of
// compare-and-set creates libnats gets from the server publishing them
// without waiting (on etcd, and in memory, that 32 writers at once get
// through the runtime's own engine client), divided by the requests a raise
// makes (the read of the condition, its create, the
// history entry and the seat publication). Each round is a process of its
// own (this program again, with "--round") with servers of its own; the
// medians are printed with the ratio to the bound.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nats/nats.h>

#include "orvel-node/clock.h"
#include "orvel-node/etcd/testing/etcd_cluster.h"
#include "orvel-node/jetstream/testing/nats_server.h"
#include "orvel-node/kept_states.h"
#include "orvel-node/module_pipes.h"
#include "reliability/engine_rig.h"
#include "reliability/keeper_node.h"
#include "sdk/cli/command_line.h"
#include "sdk/health/finding.h"
#include "sdk/health/key.h"
#include "sdk/health/records.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace node = orvel::node;
using orvel::Error;
using orvel::reliability::EngineRig;
using orvel::reliability::KeeperNode;

// The programs run, by default those built beside this one.
std::string nodeProgram = ORVEL_NODE_PROGRAM;
std::string keeperProgram = ORVEL_CONDITIONS_PROGRAM;

constexpr int kFindings = 10000;
constexpr int kWriters = 10;
constexpr int kBoundWriters = 32;
constexpr int kBoundCreates = 4000;
// A raise: the read of the condition, its create, the history entry, the
// seat publication.
constexpr int kRequestsPerRaise = 4;

// The observers whose findings states the keeper watches directly (the
// assigner's come through its first view).
const std::vector<std::string> kObservers = {"orvel-delivery-watchman", "orvel-self-check", "orvel-healers",
                                             "orvel-provisioner",       "messenger",        "artifact-store-tools",
                                             "orvel-config"};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "storm_bench: %s\n", why.c_str());
  std::exit(2);
}

std::string keyOf(int i) { return orvel::health::FindingKey("machine", fmt::format("node-{:05}", i), "disk-full"); }

// ORVEL_CONDITIONS_SETTLES_IN_FLIGHT for the keepers (--settles); -1: unset.
int settles = -1;

// How many of them the findings are spread over (--observers).
size_t observers = kObservers.size();

std::string observerOf(int i) { return kObservers[static_cast<size_t>(i) % observers]; }

std::string finding(int i) {
  orvel::health::Finding f;
  f.V = 1;
  f.Kind = "disk-full";
  f.Subject.Scope = "machine";
  f.Subject.ID = fmt::format("node-{:05}", i);
  f.Key = keyOf(i);
  f.Severity = "warning";
  f.Summary = "disk-full on " + f.Subject.ID;
  f.Headline = "Something is wrong";
  f.Explanation = "The observer saw it.";
  f.Resolved = "when it is right again";
  f.Source = "D13";
  f.Observer = observerOf(i);
  f.At = orvel::Instant(std::chrono::seconds(1767607200));  // 2026-01-05T10:00:00Z
  auto text = orvel::health::EncodeFinding(f);
  if (!text) die(text.error().text());
  return *text;
}

// Compare-and-set creates a second that kBoundWriters writers at once get
// from the engine, on a state of its own.
double casRate(node::StateBackend& engine) {
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  const auto began = Clock::now();
  std::vector<std::thread> writers;
  for (int w = 0; w < kBoundWriters; ++w) {
    writers.emplace_back([&] {
      for (int i; (i = next.fetch_add(1)) < kBoundCreates;) {
        if (!engine.Create("storm-bench.bound", fmt::format("k{}", i), "{\"v\":1}", std::nullopt)) failed = true;
      }
    });
  }
  for (auto& t : writers) t.join();
  if (failed) die("a create of the bound failed");
  return kBoundCreates / std::chrono::duration<double>(Clock::now() - began).count();
}

// libnats' own pipelined compare-and-set creates a second on the server:
// key-value creates (the expected last sequence of the key's subject 0) of a
// bucket of its own, published without waiting, up to kPipelined in flight.
constexpr int kPipelined = 256;
constexpr int kPipelinedCreates = 20000;

void countRefusal(jsCtx*, jsPubAckErr*, void* closure) { ++*static_cast<std::atomic<int>*>(closure); }

double natsCasRate(const std::string& url) {
  natsOptions* no = nullptr;
  natsConnection* nc = nullptr;
  jsCtx* js = nullptr;
  kvStore* kv = nullptr;
  std::atomic<int> refused{0};
  jsOptions jo;
  kvConfig kc;
  if (natsOptions_Create(&no) != NATS_OK || natsOptions_SetURL(no, url.c_str()) != NATS_OK ||
      natsConnection_Connect(&nc, no) != NATS_OK || jsOptions_Init(&jo) != NATS_OK) {
    die("libnats did not connect");
  }
  jo.PublishAsync.MaxPending = kPipelined;
  jo.PublishAsync.ErrHandler = countRefusal;
  jo.PublishAsync.ErrHandlerClosure = &refused;
  if (natsConnection_JetStream(&js, nc, &jo) != NATS_OK || kvConfig_Init(&kc) != NATS_OK) die("no JetStream context");
  kc.Bucket = "storm_bound";
  if (js_CreateKeyValue(&kv, js, &kc) != NATS_OK) die("libnats made no bucket");
  const auto began = Clock::now();
  for (int i = 0; i < kPipelinedCreates; ++i) {
    natsMsg* m = nullptr;
    const std::string subject = fmt::format("$KV.storm_bound.k{}", i);
    if (natsMsg_Create(&m, subject.c_str(), nullptr, "{\"v\":1}", 7) != NATS_OK ||
        natsMsgHeader_Set(m, "Nats-Expected-Last-Subject-Sequence", "0") != NATS_OK ||
        js_PublishMsgAsync(js, &m, nullptr) != NATS_OK) {
      die("libnats did not publish");
    }
  }
  jsPubOptions po;
  jsPubOptions_Init(&po);
  po.MaxWait = 60000;
  if (js_PublishAsyncComplete(js, &po) != NATS_OK) die("libnats' creates were not all answered");
  const double rate = kPipelinedCreates / std::chrono::duration<double>(Clock::now() - began).count();
  if (refused > 0) die("libnats' creates were refused");
  kvStore_Destroy(kv);
  jsCtx_Destroy(js);
  natsConnection_Destroy(nc);
  natsOptions_Destroy(no);
  return rate;
}

// Waits until `told` says kFindings + 1 (the warm-up) publications; false
// after two minutes.
bool awaitTold(const std::function<std::int64_t()>& told, std::int64_t want) {
  const auto until = Clock::now() + 120s;
  while (told() < want) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// One node in memory, driven by control lines: put lines in, publications
// counted.
struct MemoryNode {
  std::mutex mu;
  std::condition_variable said;
  bool ready = false;
  bool ended = false;
  std::int64_t published = 0;
  std::unique_ptr<node::ModulePipes> pipes;

  std::int64_t told() {
    std::lock_guard lock(mu);
    return published;
  }
};

struct Figures {
  double findingsPerSecond = 0;
  double bound = 0;
  double written = 0;  // seconds until the last finding was written
};

Figures roundInMemory(const std::string& logs) {
  auto n = std::make_unique<MemoryNode>();
  MemoryNode* self = n.get();
  const std::string command = fmt::format("exec '{}' --node node-a --module orvel-conditions -- '{}' 2>>'{}'",
                                          nodeProgram, keeperProgram, logs + "/node-a.stderr");
  auto pipes = node::ModulePipes::Spawn("/bin/sh", {"-c", command}, {},
                                        node::ModulePipes::LineSink{[self](std::string line) {
                                                                      std::lock_guard lock(self->mu);
                                                                      if (line.starts_with("published ")) {
                                                                        ++self->published;
                                                                      } else if (line.starts_with("ready ")) {
                                                                        self->ready = true;
                                                                      }
                                                                      self->said.notify_all();
                                                                    },
                                                                    [self] {
                                                                      std::lock_guard lock(self->mu);
                                                                      self->ended = true;
                                                                      self->said.notify_all();
                                                                    }});
  if (!pipes) die(pipes.error().text());
  n->pipes = std::move(*pipes);
  {
    std::unique_lock lock(n->mu);
    if (!n->said.wait_for(lock, 20s, [&] { return n->ready || n->ended; }) || !n->ready) {
      die("the node in memory did not start its keeper");
    }
  }
  // The same engine in this process, for the bound.
  node::KeptStates engine(node::SteadyClock());
  Figures out;
  out.bound = casRate(engine) / kRequestsPerRaise;
  auto put = [&](int i) {
    return n->pipes->Send(fmt::format("put {}.findings {} {}", observerOf(i), keyOf(i), finding(i)));
  };
  if (!put(kFindings) || !awaitTold([&] { return n->told(); }, 1)) die("the warm-up finding was never told");
  std::vector<std::string> lines;
  for (int i = 0; i < kFindings; ++i) {
    lines.push_back(fmt::format("put {}.findings {} {}", observerOf(i), keyOf(i), finding(i)));
  }
  const auto began = Clock::now();
  for (const auto& line : lines) {
    if (!n->pipes->Send(line)) die("a finding was not written");
  }
  out.written = std::chrono::duration<double>(Clock::now() - began).count();
  if (!awaitTold([&] { return n->told(); }, kFindings + 1)) die("the findings were not all told within two minutes");
  out.findingsPerSecond = kFindings / std::chrono::duration<double>(Clock::now() - began).count();
  n->pipes->CloseInput();
  (void)n->pipes->Wait();
  return out;
}

Figures roundOnServers(int keepers, bool onEtcd) {
  auto rig = EngineRig::Start(onEtcd);
  if (!rig) die(rig.error().text());
  auto& server = rig->server;
  auto& observer = rig->observer;
  Figures out;
  // On etcd the bound is our client's, 32 writers at once; on JetStream
  // libnats' own pipelined creates.
  out.bound = (onEtcd ? casRate(*observer) : natsCasRate(server->Url())) / kRequestsPerRaise;
  const std::string logs = server->StoreDir() + "-keepers";
  std::filesystem::create_directories(logs);
  std::vector<std::unique_ptr<KeeperNode>> nodes;
  for (int k = 0; k < keepers; ++k) {
    const std::string name = k == 0 ? "node-a" : "node-b";
    auto n = KeeperNode::Start({name, server->Url(), rig->EtcdEndpoints(), nodeProgram,
                                keeperProgram, logs + "/" + name + ".stderr"});
    if (!n) die(n.error().text());
    nodes.push_back(std::move(*n));
  }
  auto told = [&] {
    std::int64_t sum = 0;
    for (auto& n : nodes) sum += n->Published();
    return sum;
  };
  // Warm: every keeper watches (one finding raised), then the storm.
  if (!observer->Put(observerOf(kFindings) + ".findings", keyOf(kFindings), finding(kFindings), std::nullopt)) {
    die("the warm-up finding was not written");
  }
  if (!awaitTold(told, 1)) die("the warm-up finding was never told");
  std::vector<std::string> texts;
  for (int i = 0; i < kFindings; ++i) texts.push_back(finding(i));
  const auto began = Clock::now();
  std::atomic<bool> failed{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = w; i < kFindings; i += kWriters) {
        if (!observer->Put(observerOf(i) + ".findings", keyOf(i), texts[static_cast<size_t>(i)], std::nullopt)) {
          failed = true;
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  if (failed) die("a finding was not written");
  out.written = std::chrono::duration<double>(Clock::now() - began).count();
  if (!awaitTold(told, kFindings + 1)) die("the findings were not all told within two minutes");
  out.findingsPerSecond = kFindings / std::chrono::duration<double>(Clock::now() - began).count();
  for (auto& n : nodes) (void)n->Stop();
  return out;
}

// A round in a process of its own.
Figures roundApart(const std::string& engine, int keepers) {
  auto p = node::ModulePipes::Spawn("/proc/self/exe",
                                    {"--engine", engine, "--round", std::to_string(keepers), "--node-program",
                                     nodeProgram, "--keeper-program", keeperProgram, "--observers",
                                     std::to_string(observers)},
                                    settles >= 0 ? std::map<std::string, std::string>{{"ORVEL_CONDITIONS_SETTLES_IN_FLIGHT",
                                                                                      std::to_string(settles)}}
                                                : std::map<std::string, std::string>{});
  if (!p) die(p.error().text());
  auto line = (*p)->Next(300s);
  if (!line) die("a round said nothing");
  if (Error err = (*p)->Wait()) die(err.text());
  Figures f;
  if (std::sscanf(line->c_str(), "%lf %lf %lf", &f.findingsPerSecond, &f.bound, &f.written) != 3) {
    die("a round said " + *line);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int oneRound = 0;
  int rounds = 5;
  std::string engine = "nats";
  auto app = orvel::cli::App("storm_bench", "10,000 findings at once: the time until every condition is told.");
  app->add_option("--engine", engine, "where the kept states are: memory, nats or etcd")
      ->check(CLI::IsMember({"memory", "nats", "etcd"}));
  app->add_option("--node-program", nodeProgram, "the orvel-node to run")->check(CLI::ExistingFile);
  app->add_option("--keeper-program", keeperProgram, "the orvel-conditions to run (another build's, to compare)")
      ->check(CLI::ExistingFile);
  app->add_option("--observers", observers, "how many observers' states the findings are spread over")
      ->check(CLI::Range(size_t{1}, kObservers.size()));
  app->add_option("--settles", settles, "the keepers' ORVEL_CONDITIONS_SETTLES_IN_FLIGHT, 0 for one at a time (unset when not given)")
      ->check(CLI::Range(0, 1024));
  app->add_option("--rounds", rounds, "rounds of each setup (the median is printed)")->check(CLI::PositiveNumber);
  // The program runs each round in a process of its own: itself with --round KEEPERS.
  app->add_option("--round", oneRound)->group("");
  if (auto ended = orvel::cli::Parse(*app, argc, argv)) return *ended;
  if (oneRound > 0) {
    Figures f;
    if (engine == "memory") {
      auto dir = std::filesystem::temp_directory_path() / fmt::format("storm-bench-{}", ::getpid());
      std::filesystem::create_directories(dir);
      f = roundInMemory(dir.string());
      std::filesystem::remove_all(dir);
    } else {
      f = roundOnServers(oneRound, engine == "etcd");
    }
    std::printf("%f %f %f\n", f.findingsPerSecond, f.bound, f.written);
    return 0;
  }
  if (engine != "memory") {
    if (std::string why = node::jetstream::testing::NatsServer::NotInstalled(); !why.empty()) die(why);
  }
  if (engine == "etcd") {
    if (std::string why = node::etcd::testing::EtcdCluster::NotInstalled(); !why.empty()) die(why);
  }
  std::printf("kept states %s; %d findings from %d writers into %zu observers' states; %s\n",
              engine == "memory" ? "in the node's memory"
              : engine == "nats" ? "on one nats-server"
                                 : "on three etcd members, the bus on one nats-server",
              kFindings, kWriters, observers,
              settles < 0   ? "the keepers' own number of keys settled at once"
              : settles > 0 ? fmt::format("{} keys settled at once", settles).c_str()
                            : "each watch settling in turn");
  const std::vector<int> setups = engine == "memory" ? std::vector<int>{1} : std::vector<int>{1, 2};
  std::vector<std::vector<double>> rates(setups.size()), bounds(setups.size());
  for (int r = 0; r < rounds; ++r) {
    std::string line = fmt::format("round {}:", r + 1);
    for (size_t s = 0; s < setups.size(); ++s) {
      Figures f = roundApart(engine, setups[s]);
      rates[s].push_back(f.findingsPerSecond);
      bounds[s].push_back(f.bound);
      line += fmt::format(" {} keeper(s) {:.0f} findings/s (bound {:.0f}, all written in {:.2f} s)", setups[s],
                          f.findingsPerSecond, f.bound, f.written);
    }
    std::printf("%s\n", line.c_str());
  }
  std::printf("raised and told, medians of %d rounds (bound: %s compare-and-set rate / %d requests a raise):\n",
              rounds, engine == "nats" ? "libnats' pipelined" : "32 writers'", kRequestsPerRaise);
  for (size_t s = 0; s < setups.size(); ++s) {
    const double rate = median(rates[s]), bound = median(bounds[s]);
    std::printf("  %s  %8.0f findings/s  %6.2f s  bound %8.0f  ratio %.2f\n",
                setups[s] == 1 ? "one keeper " : "two keepers", rate, kFindings / rate, bound, rate / bound);
  }
  return 0;
}

// Findings raised per second end to end with two keepers on one throw-away
// loopback nats-server beside one keeper: the real orvel-conditions under
// orvel-node on each node, an observer in this process writing findings
// straight into its bucket as fast as the server takes them, and the clock
// stopped when the conditions bucket holds a condition for every one. Each
// setup runs in rounds that take turns, each round a process of its own
// (this program again, with "--round") with a server of its own; the
// medians and the ratio of two keepers to one are printed.
//
// With --etcd the kept states are on a three-member etcd cluster of the
// round's own and the nats-server carries the bus alone, without JetStream.
//
// Two keepers both settle every finding, so the second adds no throughput:
// each finding costs both a read, and the one that loses the create reads
// again. The ratio says what the second keeper costs the first.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orvel-node/etcd/testing/etcd_cluster.h"
#include "orvel-node/jetstream/testing/nats_server.h"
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

constexpr int kRounds = 5;
constexpr int kFindings = 1000;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "twokeepers_bench: %s\n", why.c_str());
  std::exit(2);
}

std::string finding(int round, int i) {
  orvel::health::Finding f;
  f.V = 1;
  f.Kind = "disk-full";
  f.Subject.Scope = "machine";
  f.Subject.ID = fmt::format("node-{}-{:04}", round, i);
  f.Key = orvel::health::FindingKey(f.Subject.Scope, f.Subject.ID, f.Kind);
  f.Severity = "warning";
  f.Summary = "disk-full on " + f.Subject.ID;
  f.Headline = "Something is wrong";
  f.Explanation = "The observer saw it.";
  f.Resolved = "when it is right again";
  f.Source = "D13";
  f.Observer = "orvel-self-check";
  f.At = orvel::Instant(std::chrono::seconds(1767607200));  // 2026-01-05T10:00:00Z
  auto text = orvel::health::EncodeFinding(f);
  if (!text) die(text.error().text());
  return *text;
}

std::string keyOf(int round, int i) {
  return orvel::health::FindingKey("machine", fmt::format("node-{}-{:04}", round, i), "disk-full");
}

// Waits until the bucket holds the condition of every finding of the
// round from `first` to `last`, reading each key in turn (direct gets; a
// listing of the keys is a consumer made and dropped each time); false
// after a minute.
bool awaitConditions(node::StateBackend& observer, int number, int first, int last) {
  const auto until = Clock::now() + 60s;
  for (int i = first; i <= last;) {
    auto got = observer.Get("orvel-conditions.conditions", keyOf(number, i));
    if (got && *got) {
      ++i;
      continue;
    }
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// One round with `keepers` keepers: findings raised per second.
double round(int keepers, int number, bool onEtcd) {
  auto rig = EngineRig::Start(onEtcd);
  if (!rig) die(rig.error().text());
  auto& server = rig->server;
  auto& observer = rig->observer;
  const std::string logs = server->StoreDir() + "-keepers";
  std::filesystem::create_directories(logs);
  std::vector<std::unique_ptr<KeeperNode>> nodes;
  for (int k = 0; k < keepers; ++k) {
    const std::string name = k == 0 ? "node-a" : "node-b";
    auto n = KeeperNode::Start({name, server->Url(), rig->EtcdEndpoints(), ORVEL_NODE_PROGRAM,
                                ORVEL_CONDITIONS_PROGRAM, logs + "/" + name + ".stderr"});
    if (!n) die(n.error().text());
    nodes.push_back(std::move(*n));
  }
  // Warm: every keeper watches (one finding raised), then the findings.
  if (!observer->Put("orvel-self-check.findings", keyOf(number, -1), finding(number, -1), std::nullopt)) {
    die("the warm-up finding was not written");
  }
  if (!awaitConditions(*observer, number, -1, -1)) die("the warm-up finding was never raised");
  std::vector<std::string> texts;
  for (int i = 0; i < kFindings; ++i) texts.push_back(finding(number, i));
  const auto began = Clock::now();
  for (int i = 0; i < kFindings; ++i) {
    if (!observer->Put("orvel-self-check.findings", keyOf(number, i), texts[i], std::nullopt)) {
      die("a finding was not written");
    }
  }
  if (!awaitConditions(*observer, number, 0, kFindings - 1)) die("the findings were not all raised within a minute");
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  for (auto& n : nodes) (void)n->Stop();
  return kFindings / seconds;
}

// A round in a process of its own: its findings per second.
double roundApart(int keepers, int number, bool onEtcd) {
  std::vector<std::string> args{"--round", std::to_string(keepers), std::to_string(number)};
  if (onEtcd) args.push_back("--etcd");
  auto p = node::ModulePipes::Spawn("/proc/self/exe", args, {});
  if (!p) die(p.error().text());
  auto line = (*p)->Next(120s);
  if (!line) die("a round said nothing");
  if (Error err = (*p)->Wait()) die(err.text());
  return std::stod(*line);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<int> oneRound;
  bool onEtcd = false;
  auto app = orvel::cli::App("twokeepers_bench",
                             "Findings raised per second end to end with two keepers on one nats-server beside one.");
  // The program runs each round in a process of its own: itself with --round KEEPERS NUMBER.
  app->add_option("--round", oneRound)->expected(2)->group("");
  app->add_flag("--etcd", onEtcd, "the kept states on three etcd members, the bus on a nats-server without JetStream");
  if (auto ended = orvel::cli::Parse(*app, argc, argv)) return *ended;
  if (!oneRound.empty()) {
    std::printf("%f\n", round(oneRound[0], oneRound[1], onEtcd));
    return 0;
  }
  if (std::string why = node::jetstream::testing::NatsServer::NotInstalled(); !why.empty()) die(why);
  if (onEtcd) {
    if (std::string why = node::etcd::testing::EtcdCluster::NotInstalled(); !why.empty()) die(why);
  }
  std::printf("kept states on %s\n", onEtcd ? "three etcd members, the bus on one nats-server" : "one nats-server");
  std::vector<double> one, two;
  for (int r = 0; r < kRounds; ++r) {
    one.push_back(roundApart(1, 2 * r, onEtcd));
    two.push_back(roundApart(2, 2 * r + 1, onEtcd));
    std::printf("round %d: one keeper %.0f findings/s, two keepers %.0f findings/s\n", r + 1, one.back(), two.back());
  }
  const double m1 = median(one), m2 = median(two);
  std::printf("findings raised end to end (%d a round, medians of %d rounds):\n", kFindings, kRounds);
  std::printf("  one keeper   %8.0f findings/s\n", m1);
  std::printf("  two keepers  %8.0f findings/s\n", m2);
  std::printf("  ratio two/one %.2f\n", m2 / m1);
  return 0;
}

// The engine's fault scenarios: two keepers on two nodes (node-a, node-b),
// each the real orvel-conditions under orvel-node on one nats-server with a
// temporary store, keep one conditions state while the test, as the
// observer orvel-self-check, writes 1,000 findings straight into its
// bucket, changes 300 of them and withdraws 500. Meanwhile, by scenario, the
// nodes refuse a share of the keepers' state requests with the bus's text
// for a request nobody served (the module's library asks again), one keeper
// is killed with SIGKILL and started again, one keeper is stopped (SIGSTOP)
// until the other alone has made the bucket right, or the server is killed
// and started again on its store.
//
// At the end, once quiet: the conditions bucket holds exactly what the
// findings say (the 500 left open, the changed ones with their new bodies,
// each raised once, none of the withdrawn), and the seat events as an
// independent NATS subscriber (seat-listener/listen.js, the npm package
// nats) heard them, and the keeper's history, tell each raise, change and
// clear once, in every scenario: the keepers share a record of each key
// (the findings' revisions it was written from, the transitions it owes),
// so a keeper behind the other writes nothing, and what a killed keeper
// owed is told by the other. What the design cannot promise is asserted
// as its bound, not hidden:
// - the history holds every event; the seat may miss one a keeper kept and
//   died before saying (the other finds it kept, so says nothing): at most
//   one per kill (a keeper settles one observer's findings one at a time);
// - an event told while the server is away, or before the subscriber is
//   back, is not heard (seat publications are not asked again, and core
//   NATS keeps nothing for a subscriber that is away); the history has it.
// A further scenario raises 50 findings, silences them, withdraws them and
// raises them again at once: all 50 reopen, with their gap and silence,
// whichever keeper wins.
//
// Built a second time with ORVEL_HA_SCENARIOS, the same two keepers keep
// their states on three etcd members and speak on three nats-servers joined
// by routes (no JetStream), node-a's runtime on the first server, node-b's
// and the subscriber on the others; the observer writes through etcd.
// Meanwhile the etcd leader is killed (SIGKILL), or the member every runtime
// asks first is stopped (SIGSTOP: it holds its connections but answers
// nobody, as one cut off from the network; network namespaces are not
// used), or node-a's nats-server is killed, each brought back once the
// observer is done. The same bounds hold; the figure adds how long the
// longest observer write waited.
//
// Skipped when nats-server (or etcd) is not installed. Each scenario prints
// one [figure] line.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "modules/orvel-conditions/keeper/keeper_testing.h"
#include "orvel-node/etcd/etcd_states.h"
#include "orvel-node/etcd/testing/etcd_cluster.h"
#include "orvel-node/jetstream/jetstream_states.h"
#include "orvel-node/jetstream/testing/nats_server.h"
#include "modules/orvel-conditions/program/settle_lanes.h"
#include "reliability/keeper_node.h"
#include "reliability/scale.h"
#include "reliability/seat_listener.h"
#include "sdk/health/json_form.h"

namespace orvel::reliability {
namespace {

using namespace std::chrono_literals;
using conditions::testing::Encoded;
using conditions::testing::MakeFinding;
using node::jetstream::JetStreamStates;
using node::jetstream::testing::NatsServer;
using Clock = std::chrono::steady_clock;

constexpr const char* kFindings = "orvel-self-check.findings";
constexpr const char* kConditions = "orvel-conditions.conditions";
constexpr const char* kHistory = "orvel-conditions.history";

// Sizes: 1,000 findings, the first 300 changed, the last 500 withdrawn.
const int kWritten = Sized(1000, 300);
const int kChanged = kWritten * 3 / 10;
const int kWithdrawn = kWritten / 2;

health::Finding FindingNumber(int i, bool changed) {
  health::Finding f = MakeFinding("machine", fmt::format("node-{:04}", i), "disk-full", changed ? "urgent" : "warning");
  if (changed) f.Summary = fmt::format("disk-full on node-{:04}, worse", i);
  return f;
}

// What one scenario does to the keepers and the server.
struct Faults {
  bool refuse = false;      // the nodes refuse a share of the keepers' state requests
  bool killKeeper = false;  // node-a's keeper is killed midway and started again
  bool killServer = false;  // the server is killed midway and started again
  // node-b's keeper is stopped midway until node-a's alone has made the
  // bucket what the findings say, then let go on its stale view
  bool stallKeeper = false;
  // node-b's keeper is stopped midway for kPaused, whatever happens meanwhile
  bool pauseKeeper = false;
  // On etcd and a NATS cluster: the etcd leader killed, the member every
  // runtime asks first stopped, node-a's nats-server killed; each brought
  // back when the observer is done.
  bool killEtcdLeader = false;
  bool stopEtcdMember = false;
  bool killNodeANats = false;
};

// How long a paused keeper stays stopped.
constexpr auto kPaused = 3s;

// One event as counted: the condition's key and the change told.
using Told = std::pair<std::string, std::string>;

class EngineScenarios : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = NatsServer::NotInstalled(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(std::filesystem::exists(std::string(ORVEL_SEAT_LISTENER_DIR) + "/node_modules/nats"))
        << "the npm package nats is missing from " << ORVEL_SEAT_LISTENER_DIR << ": run scripts/install-deps";
    auto started = NatsServer::Start();
    ASSERT_TRUE(started) << started.error().text();
    server_ = std::move(*started);
    node::jetstream::JetStreamOptions o;
    o.Url = server_->Url();
    auto states = JetStreamStates::Connect(o);
    ASSERT_TRUE(states) << states.error().text();
    observer_ = std::move(*states);
    auto listening = SeatListener::Start(ORVEL_NODE_JS, std::string(ORVEL_SEAT_LISTENER_DIR) + "/listen.js",
                                         server_->Url());
    ASSERT_TRUE(listening) << listening.error().text();
    listener_ = std::move(*listening);
    diagnostics_ = std::filesystem::path(server_->StoreDir()).parent_path() / "keepers";
    std::filesystem::create_directories(diagnostics_);
    urlA_ = urlB_ = server_->Url();
  }

  void TearDown() override {
    std::lock_guard lock(nodesMu_);
    nodes_.clear();
  }

  KeeperNodeOptions optionsOf(const std::string& name) {
    return KeeperNodeOptions{name, name == "node-a" ? urlA_ : urlB_, etcd_, ORVEL_NODE_PROGRAM,
                             ORVEL_CONDITIONS_PROGRAM, (diagnostics_ / (name + ".stderr")).string()};
  }

  void startNode(const std::string& name) {
    auto n = KeeperNode::Start(optionsOf(name));
    ASSERT_TRUE(n) << n.error().text();
    std::lock_guard lock(nodesMu_);
    nodes_[name] = std::move(*n);
  }

  // Writes until the server took it (it may be away for a while).
  void observe(const std::function<bool()>& write) {
    const auto began = Clock::now();
    const auto until = began + 30s;
    while (!write()) {
      ASSERT_LT(Clock::now(), until) << "the observer's write was never taken";
      ++observerRetries_;
      std::this_thread::sleep_for(5ms);
    }
    longestWrite_ = std::max(longestWrite_, Clock::now() - began);
  }
  void put(const health::Finding& f) {
    observe([&] { return observer_->Put(kFindings, f.Key, Encoded(f), std::nullopt).has_value(); });
  }
  void withdraw(const health::Finding& f) {
    observe([&] { return observer_->Delete(kFindings, f.Key, std::nullopt).has_value(); });
  }

  // The conditions bucket, key by key (value texts); none while the server
  // does not answer.
  // Whether a condition key is one of the observer's findings: a run past a
  // minute (one CPU, a sanitizer) also has the keeper's own
  // first-view-unanswered conditions, as no assigner runs in this world.
  static bool Observed(std::string_view key) { return key.starts_with("machine."); }

  std::optional<std::map<std::string, std::string>> conditions() {
    auto keys = observer_->Keys(kConditions);
    if (!keys) return std::nullopt;
    std::map<std::string, std::string> out;
    for (const auto& k : *keys) {
      if (!Observed(k)) continue;
      auto e = observer_->Get(kConditions, k);
      if (!e) return std::nullopt;
      if (*e) out[k] = (*e)->Value;
    }
    return out;
  }

  // The events kept in history, as counted.
  std::optional<std::vector<Told>> history() {
    auto keys = observer_->Keys(kHistory);
    if (!keys) return std::nullopt;
    std::vector<Told> out;
    for (const auto& k : *keys) {
      auto e = observer_->Get(kHistory, k);
      if (!e) return std::nullopt;
      if (!*e) continue;
      auto event = health::DecodeEvent((*e)->Value);
      EXPECT_TRUE(event) << (*e)->Value;
      if (!event || !Observed(event->Condition.Key)) continue;
      out.emplace_back(event->Condition.Key, event->Change);
      if (event->Change == "raised" && event->Condition.Severity == "urgent") raisedChanged_.insert(event->Condition.Key);
    }
    return out;
  }

  std::vector<Told> heard() {
    std::vector<Told> out;
    for (const auto& h : listener_->Heard()) {
      auto event = health::DecodeEvent(h.body);
      EXPECT_TRUE(event) << h.body;
      if (!event) continue;
      EXPECT_EQ(h.subject, "orvel.seat.orvel-conditions.event." + event->Name);
      EXPECT_TRUE(h.node == "node-a" || h.node == "node-b") << h.node;
      if (Observed(event->Condition.Key)) out.emplace_back(event->Condition.Key, event->Change);
    }
    return out;
  }

  // What the findings say the bucket must hold.
  std::map<std::string, health::Finding> expected() const {
    std::map<std::string, health::Finding> out;
    for (int i = 0; i < kWritten - kWithdrawn; ++i) {
      health::Finding f = FindingNumber(i, i < kChanged);
      out[f.Key] = f;
    }
    return out;
  }

  // The events the findings call for, once each. A finding changed before
  // any keeper took its first write is raised at its changed severity, with
  // no "severity" to tell (both keepers away: one stopped, one started
  // again, whose watch hands it what stands).
  std::set<Told> owed() const {
    std::set<Told> out;
    for (int i = 0; i < kWritten; ++i) {
      const std::string key = FindingNumber(i, false).Key;
      out.emplace(key, "raised");
      if (i < kChanged && !raisedChanged_.contains(key)) out.emplace(key, "severity");
      if (i >= kWritten - kWithdrawn) out.emplace(key, "cleared");
    }
    return out;
  }

  // Whether the bucket holds exactly what the findings say; `why` tells
  // the first difference.
  bool matches(const std::map<std::string, std::string>& stored, std::string& why) const {
    auto want = expected();
    if (stored.size() != want.size()) {
      why = fmt::format("{} conditions stored, {} owed", stored.size(), want.size());
      for (const auto& [key, value] : stored) {
        if (!want.contains(key)) why += fmt::format("; not owed: {}", value);
      }
      return false;
    }
    for (const auto& [key, f] : want) {
      auto it = stored.find(key);
      if (it == stored.end()) {
        why = "no condition " + key;
        return false;
      }
      auto c = health::DecodeCondition(it->second);
      if (!c || c->Severity != f.Severity || c->Summary != f.Summary || c->Count != 1 || c->First != health::Instant{} ||
          !c->Gaps.empty()) {
        why = fmt::format("the condition {} is {}", key, it->second);
        return false;
      }
    }
    return true;
  }

  // Counts of each event against what is owed: those missing, those told
  // more than once (each extra telling counted) and those never owed.
  struct Tally {
    int total = 0;
    std::vector<Told> lost, doubled, unowed;
  };
  Tally tally(const std::vector<Told>& told) const {
    Tally t;
    t.total = static_cast<int>(told.size());
    std::map<Told, int> seen;
    for (const auto& e : told) ++seen[e];
    auto want = owed();
    for (const auto& e : want) {
      if (!seen.contains(e)) t.lost.push_back(e);
    }
    for (const auto& [e, n] : seen) {
      if (!want.contains(e)) t.unowed.push_back(e);
      for (int i = 1; i < n; ++i) t.doubled.push_back(e);
    }
    return t;
  }

  void run(const Faults& faults, std::string_view name);
  void reopen();

  // A share of the keepers' state requests refused, of every kind: one in
  // kRefusedEvery of each method, by the node `name`.
  static constexpr int kRefusedEvery = 100;
  void refuseShare(const std::string& name) {
    std::lock_guard lock(nodesMu_);
    for (const char* m :
         {"orvel/state.get", "orvel/state.create", "orvel/state.update", "orvel/state.delete", "orvel/state.keys"}) {
      ASSERT_TRUE(nodes_[name]->RefuseEvery(m, kRefusedEvery));
    }
  }

  std::unique_ptr<NatsServer> server_;
  std::unique_ptr<node::StateBackend> observer_;
  std::string urlA_, urlB_, etcd_;  // node-a's and node-b's NATS URLs; etcd's members when on etcd
  std::unique_ptr<node::etcd::testing::EtcdCluster> etcdCluster_;
  std::vector<std::unique_ptr<NatsServer>> natsCluster_;
  Clock::duration longestWrite_{};  // on the observer's thread
  std::unique_ptr<SeatListener> listener_;
  std::filesystem::path diagnostics_;
  std::mutex nodesMu_;
  std::map<std::string, std::unique_ptr<KeeperNode>> nodes_;
  std::atomic<int> observerRetries_{0};
  // Keys history shows raised at their changed severity.
  std::set<std::string> raisedChanged_;
};

std::string Listed(const std::vector<Told>& events) {
  std::string out;
  for (std::size_t i = 0; i < events.size() && i < 10; ++i)
    out += fmt::format(" {} {};", events[i].second, events[i].first);
  return out;
}

void EngineScenarios::run(const Faults& faults, std::string_view name) {
  startNode("node-a");
  startNode("node-b");
  if (HasFatalFailure()) return;
  const auto began = Clock::now();

  if (faults.refuse) {
    refuseShare("node-a");
    refuseShare("node-b");
  }
  std::int64_t refusedByGone = 0;
  // The observer: 1,000 findings, 300 changed, 500 withdrawn, as fast as
  // the server takes them.
  std::atomic<int> writes{0};
  Clock::time_point written;
  std::jthread writer([&] {
    for (int i = 0; i < kWritten; ++i, ++writes) put(FindingNumber(i, false));
    for (int i = 0; i < kChanged; ++i, ++writes) put(FindingNumber(i, true));
    for (int i = kWritten - kWithdrawn; i < kWritten; ++i, ++writes) withdraw(FindingNumber(i, false));
    written = Clock::now();
  });

  // Midway, once the observer wrote every finding and goes on changing and
  // withdrawing them, the keeper or the server is killed and started again.
  int kills = 0;
  Clock::duration outage{};
  if (faults.killKeeper || faults.killServer || faults.stallKeeper || faults.pauseKeeper) {
    const auto until = Clock::now() + 30s;
    while (writes < kWritten && Clock::now() < until) std::this_thread::sleep_for(1ms);
    const auto paused = Clock::now();
    if (faults.pauseKeeper) {
      std::lock_guard lock(nodesMu_);
      ASSERT_FALSE(nodes_["node-b"]->PauseKeeper());
    }
    if (faults.killKeeper) {
      std::unique_ptr<KeeperNode> dying;
      {
        std::lock_guard lock(nodesMu_);
        dying = std::move(nodes_["node-a"]);
      }
      if (auto n = dying->Refused(5s)) refusedByGone += *n;
      ASSERT_FALSE(dying->KillKeeper());
      dying.reset();
      ++kills;
      startNode("node-a");
      if (faults.refuse) refuseShare("node-a");
    }
    if (faults.stallKeeper) {
      KeeperNode* stalled = nodes_["node-b"].get();
      ASSERT_FALSE(stalled->PauseKeeper());
      const auto bound = Clock::now() + 45s;
      std::string why;
      for (;;) {
        auto stored = writes == kWritten + kChanged + kWithdrawn ? conditions() : std::nullopt;
        if (stored && matches(*stored, why)) break;
        ASSERT_LT(Clock::now(), bound) << "node-a alone never made the bucket as owed: " << why;
        std::this_thread::sleep_for(20ms);
      }
      ASSERT_FALSE(stalled->ResumeKeeper());
    }
    if (faults.pauseKeeper) {
      std::this_thread::sleep_until(paused + kPaused);
      std::lock_guard lock(nodesMu_);
      ASSERT_FALSE(nodes_["node-b"]->ResumeKeeper());
    }
    if (faults.killServer) {
      const auto down = Clock::now();
      ASSERT_FALSE(server_->Kill());
      ASSERT_FALSE(server_->Restart());
      outage = Clock::now() - down;
    }
  }
  int killedMember = -1, stoppedMember = -1;
  if (faults.killEtcdLeader || faults.stopEtcdMember || faults.killNodeANats) {
    // Halfway through the findings, while the keepers raise them.
    const auto until = Clock::now() + 30s;
    while (writes < kWritten / 2 && Clock::now() < until) std::this_thread::sleep_for(1ms);
  }
  if (faults.killEtcdLeader) {
    auto leader = etcdCluster_->Leader();
    ASSERT_TRUE(leader) << leader.error().text();
    killedMember = *leader;
    ASSERT_FALSE(etcdCluster_->Kill(killedMember));
  }
  if (faults.stopEtcdMember) {
    stoppedMember = 0;
    ASSERT_FALSE(etcdCluster_->Pause(stoppedMember));
  }
  if (faults.killNodeANats) {
    ASSERT_FALSE(natsCluster_[0]->Kill());
  }
  writer.join();
  // What went comes back once the observer is done.
  if (killedMember >= 0) {
    ASSERT_FALSE(etcdCluster_->Restart(killedMember));
  }
  if (stoppedMember >= 0) {
    ASSERT_FALSE(etcdCluster_->Resume(stoppedMember));
  }
  if (faults.killNodeANats) {
    ASSERT_FALSE(natsCluster_[0]->Restart());
  }

  // Quiet: the bucket holds what the findings say, and nothing more is
  // heard or kept for a while.
  std::string why = "never read";
  std::size_t lastHeard = SIZE_MAX, lastKept = SIZE_MAX;
  int still = 0;
  // Refusals cost a settle 250 ms each, and each settle makes some six
  // requests: with refusals the keepers converge some 30 s after the last
  // write, on etcd some 46 s.
  const auto until = Clock::now() + (etcd_.empty() ? 60s : 90s);
  while (Clock::now() < until && still < 5) {
    std::this_thread::sleep_for(100ms);
    auto stored = conditions();
    auto kept = history();
    const std::size_t nowHeard = listener_->Count();
    const bool same = stored && matches(*stored, why) && kept && kept->size() == lastKept && nowHeard == lastHeard;
    still = same ? still + 1 : 0;
    lastHeard = nowHeard;
    lastKept = kept ? kept->size() : SIZE_MAX;
  }
  const auto quiet = Clock::now();
  if (still < 5) {
    std::string said;
    for (const char* n : {"node-a", "node-b"}) said += KeeperNode::Diagnostics(optionsOf(n).diagnostics);
    FAIL() << "not quiet after " << (etcd_.empty() ? 60 : 90) << " s: " << why << "\nthe keepers said:\n" << said.substr(0, 4000);
  }

  // Every refusal was asked again: count what the nodes refused.
  std::int64_t refused = refusedByGone;
  {
    std::lock_guard lock(nodesMu_);
    for (auto& [n, keeper] : nodes_) {
      if (auto r = keeper->Refused(5s)) refused += *r;
    }
  }
  ASSERT_FALSE(listener_->Stop());

  auto kept = history();
  ASSERT_TRUE(kept);
  Tally seat = tally(heard());
  Tally hist = tally(*kept);
  std::string said;
  for (const char* n : {"node-a", "node-b"}) said += KeeperNode::Diagnostics(optionsOf(n).diagnostics);
  auto lines = [&](std::string_view what) {
    int count = 0;
    for (std::size_t at = said.find(what); at != std::string::npos; at = said.find(what, at + 1)) ++count;
    return count;
  };
  const int unsaid = lines("could NOT be said on the seat");
  // The programs under test are built with the tests' sanitizers: a report
  // of theirs lands among their diagnostics.
  for (const char* report : {"ThreadSanitizer", "AddressSanitizer", "LeakSanitizer", "runtime error:"}) {
    EXPECT_EQ(lines(report), 0) << report << " in the keepers' diagnostics:\n" << said.substr(said.find(report), 3000);
  }

  using ms = std::chrono::milliseconds;
  std::printf(
      "[figure] %.*s: %d findings written, %d changed, %d withdrawn in %lld ms (%.0f findings/s); "
      "%d events heard on the seat (%zu lost, %zu doubled, %zu never owed), %d kept in history (%zu lost, %zu "
      "doubled); %lld requests refused and asked again, %d observer writes again; %d keeper killed, server away %lld "
      "ms, seat listener away %d times, %d publications refused; %zu raised at their changed severity; converged "
      "%lld ms after the last write\n",
      static_cast<int>(name.size()), name.data(), kWritten, kChanged, kWithdrawn,
      static_cast<long long>(std::chrono::duration_cast<ms>(written - began).count()),
      (kWritten + kChanged + kWithdrawn) / std::chrono::duration<double>(written - began).count(), seat.total,
      seat.lost.size(), seat.doubled.size(), seat.unowed.size(), hist.total, hist.lost.size(), hist.doubled.size(),
      static_cast<long long>(refused), observerRetries_.load(), kills,
      static_cast<long long>(std::chrono::duration_cast<ms>(outage).count()), listener_->Absences(), unsaid,
      raisedChanged_.size(), static_cast<long long>(std::chrono::duration_cast<ms>(quiet - written).count()));
  if (!etcd_.empty()) {
    std::printf("[figure] %.*s: the longest observer write waited %lld ms\n", static_cast<int>(name.size()),
                name.data(), static_cast<long long>(std::chrono::duration_cast<ms>(longestWrite_).count()));
    // Every write the observer was told done is there, once.
    auto findings = observer_->Keys(kFindings);
    ASSERT_TRUE(findings) << findings.error().text();
    EXPECT_EQ(static_cast<int>(findings->size()), kWritten - kWithdrawn);
  }

  if (!seat.lost.empty() || !hist.lost.empty()) {
    std::printf("[figure] %.*s: never heard:%s never kept:%s\n", static_cast<int>(name.size()), name.data(),
                Listed(seat.lost).c_str(), Listed(hist.lost).c_str());
  }

  // A keeper let go on a view seconds behind the bucket: what it would
  // have told again, had it not found the record ahead of its view.
  if (faults.stallKeeper && (!seat.doubled.empty() || !seat.unowed.empty())) {
    std::map<std::string, int> extra;
    for (const auto& e : seat.doubled) ++extra[e.second];
    for (const auto& e : seat.unowed) ++extra["unowed " + e.second];
    std::string told;
    for (const auto& [change, n] : extra) told += fmt::format(" {} {};", n, change);
    std::printf("[figure] %.*s: told again by the stalled keeper:%s\n", static_cast<int>(name.size()), name.data(),
                told.c_str());
  }

  // None doubled, ever; none told that was not owed.
  std::string story;  // each event of a key heard more than once, in order
  for (const auto& h : listener_->Heard()) {
    auto event = health::DecodeEvent(h.body);
    if (!event) continue;
    for (const auto& [key, change] : seat.doubled) {
      if (key != event->Condition.Key) continue;
      story += fmt::format("\n  {} by {}: {} to {} (was {})", key, h.node, event->Change, event->Condition.Severity,
                           event->Was);
      break;
    }
  }
  // On etcd and a NATS cluster a member that goes may have taken a keeper's
  // history entry without acknowledging it: that keeper says the event as
  // it says one it could not keep, and the other, whose own create of the
  // entry won, says it too. At most one such a settle in flight.
  const bool membersAway = faults.killEtcdLeader || faults.stopEtcdMember || faults.killNodeANats;
  const int settlesInFlight =
      std::max(conditions::SettlesInFlight(std::getenv("ORVEL_CONDITIONS_SETTLES_IN_FLIGHT")), 1);
  EXPECT_LE(seat.doubled.size(), membersAway ? static_cast<std::size_t>(2 * settlesInFlight) : 0u)
      << "heard more than once:" << Listed(seat.doubled) << story;
  EXPECT_TRUE(seat.unowed.empty()) << "heard but never owed:" << Listed(seat.unowed);
  EXPECT_TRUE(hist.doubled.empty()) << "kept more than once:" << Listed(hist.doubled);
  EXPECT_TRUE(hist.unowed.empty()) << "kept but never owed:" << Listed(hist.unowed);
  // None lost from history. On the seat, none but those said by no keeper
  // for each killed keeper, at most one a settle it had in flight (it kept
  // them and died before saying them; the other finds them kept), and
  // those told while the server or the subscriber was away, which history
  // holds. On etcd and a NATS cluster, one by each keeper whose write a
  // member took but could not acknowledge before it went.
  const bool serverAway = faults.killServer || membersAway;
  EXPECT_LE(hist.lost.size(), membersAway ? 2u : 0u) << "never kept:" << Listed(hist.lost);
  if (!serverAway) {
    EXPECT_LE(seat.lost.size(), static_cast<std::size_t>(kills * settlesInFlight)) << "never heard:" << Listed(seat.lost);
    EXPECT_EQ(unsaid, 0);
  } else {
    std::set<Told> keptOnce(kept->begin(), kept->end());
    for (const auto& e : seat.lost)
      EXPECT_TRUE(keptOnce.contains(e)) << "neither heard nor kept: " << e.second << " " << e.first;
  }
  if (faults.refuse) {
    EXPECT_GT(refused, 0);
  }
}

#if !defined(ORVEL_HA_SCENARIOS)
// 50 findings raised, silenced for an hour, withdrawn and, once every one
// is cleared, raised again at once, with both keepers taking each change:
// every one reopens (count 2, its first raise, one gap from its clear, its
// silence), whichever keeper's write wins, and each transition is told
// once.
void EngineScenarios::reopen() {
  startNode("node-a");
  startNode("node-b");
  if (HasFatalFailure()) return;
  constexpr int kKeys = 50;
  auto finding = [](int i) { return MakeFinding("machine", fmt::format("node-{:04}", i), "disk-full"); };
  // Waits until every condition stored passes `ok` and `n` are stored.
  auto awaitStored = [&](std::size_t n, const std::function<bool(const health::Condition&)>& ok,
                         std::string_view what) {
    const auto bound = Clock::now() + 30s;
    for (;;) {
      const auto stored = conditions();
      bool all = stored && stored->size() == n;
      const auto listed = stored.value_or(std::map<std::string, std::string>{});
      for (const auto& [key, text] : listed) {
        auto c = health::DecodeCondition(text);
        all = all && c && ok(*c);
      }
      if (all) return true;
      if (Clock::now() > bound) {
        ADD_FAILURE() << "never " << what << ": " << (stored ? stored->size() : 0) << " stored";
        return false;
      }
      std::this_thread::sleep_for(50ms);
    }
  };
  const auto began = Clock::now();
  for (int i = 0; i < kKeys; ++i) put(finding(i));
  if (!awaitStored(kKeys, [](const health::Condition&) { return true; }, "raised")) return;
  std::map<std::string, health::Instant> firstRaised;
  const auto raised = conditions().value_or(std::map<std::string, std::string>{});
  for (const auto& [key, text] : raised) firstRaised[key] = health::DecodeCondition(text)->Raised;
  for (int i = 0; i < kKeys; ++i) {
    std::lock_guard lock(nodesMu_);
    ASSERT_TRUE(nodes_[i % 2 ? "node-b" : "node-a"]->Call(
        "orvel-conditions.silence", fmt::format(R"({{"key":"{}","for":"1h","why":"known"}})", finding(i).Key)));
  }
  if (!awaitStored(kKeys, [](const health::Condition& c) { return c.Silenced.has_value(); }, "silenced")) return;
  for (int i = 0; i < kKeys; ++i) withdraw(finding(i));
  if (!awaitStored(0, [](const health::Condition&) { return true; }, "cleared")) return;
  const auto cleared = Clock::now();
  for (int i = 0; i < kKeys; ++i) put(finding(i));
  auto reopened = [&](const health::Condition& c) {
    return c.Count == 2 && c.First == firstRaised[c.Key] && c.Gaps.size() == 1 && c.Gaps[0].Cleared < c.Raised &&
           c.Gaps[0].Reopened == c.Raised && c.Silenced && c.Silenced->Why == "known";
  };
  const bool allReopened = awaitStored(kKeys, reopened, "reopened, each with its gap and silence");
  const auto again = Clock::now();

  // Quiet: nothing more heard or kept for half a second.
  std::size_t lastHeard = SIZE_MAX, lastKept = SIZE_MAX;
  for (int still = 0; still < 5;) {
    std::this_thread::sleep_for(100ms);
    auto kept = history();
    const std::size_t nowHeard = listener_->Count();
    still = kept && kept->size() == lastKept && nowHeard == lastHeard ? still + 1 : 0;
    lastHeard = nowHeard;
    lastKept = kept ? kept->size() : SIZE_MAX;
    ASSERT_LT(Clock::now(), again + 30s) << "never quiet";
  }
  ASSERT_FALSE(listener_->Stop());

  std::map<Told, int> heardCount, keptCount;
  std::map<std::string, int> reopenedBy;
  for (const auto& h : listener_->Heard()) {
    auto event = health::DecodeEvent(h.body);
    if (!event) continue;
    ++heardCount[{event->Condition.Key, event->Change}];
    if (event->Change == "reopened") ++reopenedBy[h.node];
  }
  auto kept = history();
  ASSERT_TRUE(kept);
  for (const auto& e : *kept) ++keptCount[e];
  int wrong = 0;
  for (int i = 0; i < kKeys; ++i) {
    for (const char* change : {"raised", "silenced", "cleared", "reopened"}) {
      const Told e{finding(i).Key, change};
      EXPECT_EQ(heardCount[e], 1) << change << " " << e.first << " heard";
      EXPECT_EQ(keptCount[e], 1) << change << " " << e.first << " kept";
      wrong += heardCount[e] != 1 || keptCount[e] != 1;
    }
  }
  EXPECT_EQ(heardCount.size(), static_cast<std::size_t>(kKeys * 4));
  EXPECT_EQ(keptCount.size(), static_cast<std::size_t>(kKeys * 4));
  EXPECT_TRUE(allReopened);
  int reopenedAll = 0;
  const auto last = conditions().value_or(std::map<std::string, std::string>{});
  for (const auto& [key, text] : last) reopenedAll += reopened(*health::DecodeCondition(text));

  using ms = std::chrono::milliseconds;
  std::printf(
      "[figure] two keepers, 50 raised, silenced, withdrawn and raised again: %d of %d reopened with gap and "
      "silence (reopened by node-a %d, node-b %d), raised again %lld ms after the last clear; %zu events heard, %zu "
      "kept, %d not told exactly once; %lld ms in all\n",
      reopenedAll, kKeys, reopenedBy["node-a"], reopenedBy["node-b"],
      static_cast<long long>(std::chrono::duration_cast<ms>(again - cleared).count()), listener_->Heard().size(),
      kept->size(), wrong, static_cast<long long>(std::chrono::duration_cast<ms>(again - began).count()));
}

#endif

#if !defined(ORVEL_HA_SCENARIOS)
TEST_F(EngineScenarios, AReRaiseReopensWhicheverKeeperWins) { reopen(); }

TEST_F(EngineScenarios, TwoKeepersConvergeWhileRequestsAreRefusedAndOneKeeperIsKilled) {
  run({.refuse = true, .killKeeper = true, .killServer = false}, "two keepers, refusals and a killed keeper");
}

TEST_F(EngineScenarios, TwoKeepersConvergeWhileTheNodesRefuseAShareOfRequests) {
  run({.refuse = true, .killKeeper = false, .killServer = false}, "two keepers, refusals");
}

TEST_F(EngineScenarios, AKeeperKilledAndStartedAgainLosesAtMostTheEventItWasTelling) {
  run({.refuse = false, .killKeeper = true, .killServer = false}, "two keepers, a killed keeper");
}

TEST_F(EngineScenarios, AKeeperStalledBehindTheOtherTellsNothingAgain) {
  run({.refuse = false, .killKeeper = false, .killServer = false, .stallKeeper = true}, "two keepers, one stalled");
}

TEST_F(EngineScenarios, AKeeperPausedAndAnotherStartedAgainTellEachTransitionOnce) {
  run({.refuse = false, .killKeeper = true, .killServer = false, .stallKeeper = false, .pauseKeeper = true},
      "two keepers, one paused 3 s and one started again");
}

TEST_F(EngineScenarios, TheServerKilledUnderSteadyFindingsAndStartedAgainOnItsStore) {
  run({.refuse = false, .killKeeper = false, .killServer = true}, "two keepers, the server killed");
}
#else
// Three etcd members and three nats-servers instead of one nats-server.
class HaScenarios : public EngineScenarios {
 protected:
  void SetUp() override {
    if (std::string why = NatsServer::NotInstalled(); !why.empty()) GTEST_SKIP() << why;
    if (std::string why = node::etcd::testing::EtcdCluster::NotInstalled(); !why.empty()) GTEST_SKIP() << why;
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer gRPC and the two keepers settle too few findings
    // a second on three etcd members to converge within the scenarios'
    // bounds; the etcd backend's suite runs there, these run in the others.
    GTEST_SKIP() << "the HA scenarios are not run under ThreadSanitizer";
#endif
    ASSERT_TRUE(std::filesystem::exists(std::string(ORVEL_SEAT_LISTENER_DIR) + "/node_modules/nats"))
        << "the npm package nats is missing from " << ORVEL_SEAT_LISTENER_DIR << ": run scripts/install-deps";
    auto cluster = node::etcd::testing::EtcdCluster::Start({.Members = 3, .AutoCompaction = ""});
    ASSERT_TRUE(cluster) << cluster.error().text();
    etcdCluster_ = std::move(*cluster);
    etcd_ = etcdCluster_->Endpoints();
    std::vector<int> routes;
    for (int i = 0; i < 3; ++i) {
      auto port = node::jetstream::testing::FreeLoopbackPort();
      ASSERT_TRUE(port) << port.error().text();
      routes.push_back(*port);
    }
    for (int i = 0; i < 3; ++i) {
      NatsServer::Options o;
      o.JetStream = false;
      o.Config = fmt::format("server_name: s{}\ncluster {{\n  name: orvel\n  listen: 127.0.0.1:{}\n  routes: [\n", i,
                             routes[i]);
      for (int j = 0; j < 3; ++j) {
        if (j != i) o.Config += fmt::format("    nats-route://127.0.0.1:{}\n", routes[j]);
      }
      o.Config += "  ]\n}\n";
      auto s = NatsServer::Start(o);
      ASSERT_TRUE(s) << s.error().text();
      natsCluster_.push_back(std::move(*s));
    }
    auto list = [&](std::initializer_list<int> order) {
      std::string out;
      for (int i : order) out += (out.empty() ? "" : ",") + natsCluster_[static_cast<std::size_t>(i)]->Url();
      return out;
    };
    urlA_ = list({0, 1, 2});
    urlB_ = list({1, 2, 0});
    auto endpoints = node::etcd::EtcdClient::ParseEndpoints(etcd_);
    ASSERT_TRUE(endpoints) << endpoints.error().text();
    node::etcd::EtcdOptions o;
    o.Client.Endpoints = *endpoints;
    auto states = node::etcd::EtcdStates::Connect(o);
    ASSERT_TRUE(states) << states.error().text();
    observer_ = std::move(*states);
    auto listening = SeatListener::Start(ORVEL_NODE_JS, std::string(ORVEL_SEAT_LISTENER_DIR) + "/listen.js",
                                         natsCluster_[1]->Url());
    ASSERT_TRUE(listening) << listening.error().text();
    listener_ = std::move(*listening);
    diagnostics_ = std::filesystem::path(etcdCluster_->Folder()) / "keepers";
    std::filesystem::create_directories(diagnostics_);
  }
  void TearDown() override {
    EngineScenarios::TearDown();
    observer_.reset();
  }
};

TEST_F(HaScenarios, TwoKeepersOnEtcdGoOnWhenTheEtcdLeaderIsKilled) {
  run({.killEtcdLeader = true}, "two keepers on etcd, its leader killed");
}

TEST_F(HaScenarios, TwoKeepersOnEtcdGoOnWhenTheMemberTheyAskFirstStopsAnswering) {
  run({.stopEtcdMember = true}, "two keepers on etcd, the member asked first stopped");
}

TEST_F(HaScenarios, TwoKeepersGoOnWhenTheNatsServerUnderNodeAIsKilled) {
  run({.killNodeANats = true}, "two keepers on etcd, node-a's nats-server killed");
}
#endif

}  // namespace
}  // namespace orvel::reliability

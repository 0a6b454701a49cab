// The soak: the program orvel-node running the real orvel-conditions, fed a
// steady stream of finding changes through its control lines (100
// findings, each changed again and again, its severity alternating, so
// every change is one transition: a condition written, kept in history and
// said on the seat), with the resident memory of the runtime's process and
// the keeper's sampled as it goes. Twice: with the states and the bus in
// the runtime's memory, and on a nats-server with a second node running
// its own keeper and the console's live stream of seat events open.
//
// A runtime that runs for weeks must hold what it holds for the changes it
// passes on only while something asks for it: the scenario fails when the
// memory of either process still grows over the second half of the run
// (the first half is warm-up: arenas, the logs' rings, the first
// conditions). In memory the keeper's history would grow by one entry per
// transition, as the data it is; the scenario trims it after each batch as
// an operator's retention would, so that what is measured is the runtime's
// own. On NATS the history lives on the server.
//
// Sizes (changes, and a sample every so many): ORVEL_SOAK_CHANGES and
// ORVEL_SOAK_NATS_CHANGES, ORVEL_SOAK_SAMPLE; `make soak` runs the long one.
// ORVEL_SOAK_NODE and ORVEL_SOAK_KEEPER name other builds of the two
// programs (an older one, for its figure beside this one's).
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "modules/orvel-conditions/keeper/keeper_testing.h"
#include "orvel-node/jetstream/testing/nats_server.h"
#include "reliability/child.h"
#include "reliability/keeper_node.h"
#include "reliability/scale.h"
#include "sdk/json/writer.h"

namespace orvel::reliability {
namespace {

using namespace std::chrono_literals;
using conditions::testing::Encoded;
using conditions::testing::MakeFinding;
using node::jetstream::testing::NatsServer;
using Clock = std::chrono::steady_clock;

constexpr const char* kFindings = "orvel-self-check.findings";
constexpr const char* kConditions = "orvel-conditions.conditions";
constexpr const char* kHistory = "orvel-conditions.history";
constexpr int kKeys = 100;
constexpr int kBatch = 500;  // changes between two waits for the keeper to catch up

int Setting(const char* name, int otherwise) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return otherwise;
  return std::atoi(v);
}

// A sample every 10,000 changes in a long run, ten in a short one.
int SampleEvery(int changes) {
  if (changes >= 100000) return 10000;
  return std::max(kBatch, changes / 10 / kBatch * kBatch);
}

struct Sample {
  int changes = 0;
  std::int64_t runtime = 0;  // bytes resident
  std::int64_t keeper = 0;
};

// The least-squares slope of `rss` over the changes, in bytes per change.
double Slope(const std::vector<Sample>& samples, std::int64_t Sample::*rss) {
  double n = static_cast<double>(samples.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& s : samples) {
    double x = s.changes, y = static_cast<double>(s.*rss);
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  double d = n * sxx - sx * sx;
  return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

std::string Mb(std::int64_t bytes) { return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1e6); }

class Soak : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvel-soak-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    for (int k = 0; k < kKeys; ++k) {
      auto f = MakeFinding("machine", fmt::format("node-{:03}", k), "disk-full");
      keys_.push_back(f.Key);
    }
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The finding of change `i`: key i % 100, its severity alternating with
  // each round of the keys (one transition a change), its summary naming
  // the change (no transition), so that the condition shows which change it
  // was settled from.
  static health::Finding findingOf(int i) {
    auto f = MakeFinding("machine", fmt::format("node-{:03}", i % kKeys), "disk-full", severityOf(i));
    f.Summary += fmt::format(" (change {})", i);
    return f;
  }
  static std::string changeLine(int i) {
    auto f = findingOf(i);
    return fmt::format("put {} {} {}", kFindings, f.Key, Encoded(f));
  }
  const std::string& keyOf(int i) const { return keys_[i % kKeys]; }
  static const char* severityOf(int i) { return (i / kKeys) % 2 == 0 ? "warning" : "urgent"; }

  // Waits until the keeper has settled change `i` (and so, handling its
  // watch in order, every change before it): the condition's summary is
  // that of change i, not only its severity, which an older change of the
  // key also had and a keeper lagging behind would show.
  void awaitSettled(KeeperNode& node, int i) {
    const std::string get = fmt::format("get {} {}", kConditions, keyOf(i));
    const std::string prefix = fmt::format("entry {} {} ", kConditions, keyOf(i));
    const std::string severity = fmt::format(R"("severity":"{}")", severityOf(i));
    const std::string summary = fmt::format(R"("summary":{})", json::Quoted(findingOf(i).Summary));
    const auto until = Clock::now() + 120s;
    for (;;) {
      auto entry = node.Ask(get, prefix, 1000ms);
      if (entry && entry->find(severity) != std::string::npos && entry->find(summary) != std::string::npos) return;
      ASSERT_LT(Clock::now(), until) << "the keeper did not settle change " << i << ": "
                                     << entry.value_or("no entry");
      std::this_thread::sleep_for(2ms);
    }
  }

  // Deletes the history kept so far: the retention the state leaves open.
  void trimHistory(KeeperNode& node) {
    auto listed = node.Ask(fmt::format("keys {}", kHistory), fmt::format("keys {}", kHistory), 10000ms);
    ASSERT_TRUE(listed.has_value()) << "the history was not listed";
    std::istringstream words(*listed);
    std::string word;
    words >> word >> word;  // "keys" and the state
    while (words >> word) ASSERT_TRUE(node.Send(fmt::format("delete {} {}", kHistory, word)));
  }

  // Waits until the node has said nothing new on the seat for a moment.
  static void awaitQuiet(KeeperNode& node) {
    std::int64_t last = node.Published();
    auto still = Clock::now();
    while (Clock::now() - still < 300ms) {
      std::this_thread::sleep_for(20ms);
      if (std::int64_t now = node.Published(); now != last) {
        last = now;
        still = Clock::now();
      }
    }
  }

  // Feeds `changes` to `node`, sampling every `every`; checks the second
  // half and prints the figure.
  void run(const std::string& name, KeeperNode& node, int changes, int every, bool trim) {
    std::vector<Sample> samples;
    const auto began = Clock::now();
    for (int i = 0; i < changes; ++i) {
      ASSERT_TRUE(node.Send(changeLine(i))) << "the node took no more control lines at change " << i;
      const int done = i + 1;
      if (done % kBatch != 0 && done != changes) continue;
      awaitSettled(node, i);
      if (HasFatalFailure()) return;
      if (trim) trimHistory(node);
      if (done % every != 0 && done != changes) continue;
      awaitQuiet(node);
      auto runtime = StatusOf(node.NodePid());
      auto keeperPid = node.KeeperPid();
      auto keeper = keeperPid ? StatusOf(*keeperPid) : std::nullopt;
      ASSERT_TRUE(runtime && keeper) << "a process of the node is gone at change " << done;
      samples.push_back({done, runtime->rss, keeper->rss});
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    ASSERT_GE(samples.size(), 4u) << "too few samples to judge";
    std::vector<Sample> second;
    for (const auto& s : samples) {
      if (s.changes * 2 >= changes) second.push_back(s);
    }
    // The figure names the sample at 100,000 changes when the run goes on
    // past it, the first one otherwise.
    const Sample* early = &samples.front();
    for (const auto& s : samples) {
      if (s.changes == 100000 && changes > 100000) early = &s;
    }
    const Sample& first = *early;
    const Sample& last = samples.back();
    const Sample& half = second.front();
    for (auto [what, rss] : {std::pair{"runtime", &Sample::runtime}, std::pair{"keeper", &Sample::keeper}}) {
      const double slope = Slope(second, rss);
      const double grown = slope * (last.changes - half.changes);
      // Noise: the allocator's arenas and pages come and go by a few
      // megabytes; a record kept per change grows by its size every change.
      const double allowed = std::max(4e6, 0.05 * static_cast<double>(half.*rss));
      std::printf("[figure] soak %s, %s: RSS %s at %d changes, %s at %d, %s at the end (%d); second half %+.1f bytes "
                  "per change (%+.2f MB over it, allowed %.1f MB); %d changes in %.0f s (%.0f/s)\n",
                  name.c_str(), what, Mb(first.*rss).c_str(), first.changes, Mb(half.*rss).c_str(), half.changes,
                  Mb(last.*rss).c_str(), last.changes, slope, grown / 1e6, allowed / 1e6, changes, seconds,
                  changes / seconds);
      // A sanitizer's allocator keeps freed memory aside (AddressSanitizer's
      // quarantine holds up to 256 MB), so resident memory grows with any
      // churn there: the slope is judged in the plain build, where the
      // figures come from; the sanitized builds run the same paths.
      if (!kSanitized) {
        EXPECT_LE(grown, allowed) << "the " << what << "'s memory grows with the changes it passes on";
      }
    }
    std::printf("[figure] soak %s samples:", name.c_str());
    for (const auto& s : samples) std::printf(" %d:%s/%s", s.changes, Mb(s.runtime).c_str(), Mb(s.keeper).c_str());
    std::printf("\n");
  }

  KeeperNodeOptions nodeOptions(const std::string& node, const std::string& url) {
    auto program = [](const char* name, const char* built) {
      const char* v = std::getenv(name);
      return std::string(v != nullptr && *v != '\0' ? v : built);
    };
    return KeeperNodeOptions{node, url, "", program("ORVEL_SOAK_NODE", ORVEL_NODE_PROGRAM),
                             program("ORVEL_SOAK_KEEPER", ORVEL_CONDITIONS_PROGRAM),
                             (std::filesystem::path(dir_) / (node + ".stderr")).string()};
  }

  std::string dir_;
  std::vector<std::string> keys_;
};

TEST_F(Soak, InMemoryTheRuntimeAndTheKeeperStayFlat) {
  const int changes = Setting("ORVEL_SOAK_CHANGES", Sized(100000, 4000));
  const int every = Setting("ORVEL_SOAK_SAMPLE", SampleEvery(changes));
  auto node = KeeperNode::Start(nodeOptions("node-a", ""));
  ASSERT_TRUE(node) << node.error().text();
  run("in memory", **node, changes, every, true);
  EXPECT_FALSE((*node)->Stop());
}

TEST_F(Soak, OnNatsWithASecondNodeAndALiveStreamTheRuntimeAndTheKeeperStayFlat) {
  if (std::string why = NatsServer::NotInstalled(); !why.empty()) GTEST_SKIP() << why;
  auto server = NatsServer::Start();
  ASSERT_TRUE(server) << server.error().text();
  const int changes = Setting("ORVEL_SOAK_NATS_CHANGES", Sized(20000, 2000));
  const int every = Setting("ORVEL_SOAK_SAMPLE", SampleEvery(changes));
  auto a = KeeperNode::Start(nodeOptions("node-a", (*server)->Url()), "127.0.0.1:0");
  ASSERT_TRUE(a) << a.error().text();
  auto b = KeeperNode::Start(nodeOptions("node-b", (*server)->Url()));
  ASSERT_TRUE(b) << b.error().text();

  // The console's live stream, read all along as a page would.
  std::string url = (*a)->ConsoleUrl();
  auto port = std::atoi(url.substr(url.rfind(':') + 1).c_str());
  std::atomic<bool> done{false};
  std::atomic<std::int64_t> frames{0};
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30, 0);
  std::thread stream([&] {
    while (!done) {
      client.Get("/api/events", [&](const char* data, std::size_t n) {
        for (std::string_view rest(data, n); !rest.empty();) {
          auto at = rest.find("event: ");
          if (at == std::string_view::npos) break;
          ++frames;
          rest.remove_prefix(at + 7);
        }
        return !done.load();
      });
    }
  });
  run("on NATS", **a, changes, every, false);
  done = true;
  // The stream ends at its next frame or keep-alive; the node's end ends it too.
  EXPECT_FALSE((*a)->Stop());
  stream.join();
  EXPECT_FALSE((*b)->Stop());
  std::printf("[figure] soak on NATS: the live stream got %lld events\n", static_cast<long long>(frames.load()));
  EXPECT_GT(frames.load(), changes / 2) << "the live stream heard too little of the seat";
}

}  // namespace
}  // namespace orvel::reliability

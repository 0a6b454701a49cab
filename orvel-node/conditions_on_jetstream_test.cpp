// orvel-conditions with its kept states on JetStream: the program under
// orvel-node --nats while the test, as an observer, writes findings straight
// into the observer's bucket and kills the server with SIGKILL in the middle
// of those writes; and its holds, under a runtime on the same server beside
// the stand-in assigner. Every acknowledged write must be there after the
// restart with its revision, the keeper's watches must go on, and its
// conditions and holds must come back. Skipped when nats-server is not
// installed.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "modules/orvel-conditions/keeper/keeper_testing.h"
#include "orvel-node/jetstream/jetstream_states.h"
#include "orvel-node/jetstream/testing/nats_server.h"
#include "orvel-node/module_pipes.h"
#include "orvel-node/runtime.h"
#include "sdk/json/value.h"

namespace orvel::node {
namespace {

using namespace std::chrono_literals;
using conditions::testing::Encoded;
using conditions::testing::kFp2;
using conditions::testing::MakeFinding;
using conditions::testing::WantOf;
using jetstream::testing::NatsServer;

constexpr auto kWait = 20s;

class ConditionsOnJetStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = NatsServer::NotInstalled(); !why.empty()) GTEST_SKIP() << why;
    auto started = NatsServer::Start();
    ASSERT_TRUE(started) << started.error().text();
    server_ = std::move(*started);
    jetstream::JetStreamOptions o;
    o.Url = server_->Url();
    auto states = jetstream::JetStreamStates::Connect(o);
    ASSERT_TRUE(states) << states.error().text();
    observer_ = std::move(*states);
  }

  // orvel-conditions under orvel-node on the server, greeted.
  std::unique_ptr<ModulePipes> Program() {
    auto p = ModulePipes::Spawn(
        ORVEL_NODE_PROGRAM, {"--nats", server_->Url(), "--module", "orvel-conditions", "--", ORVEL_CONDITIONS_PROGRAM},
        {});
    EXPECT_TRUE(p) << p.error().text();
    if (!p) return nullptr;
    auto ready = (*p)->Next(10000ms);
    EXPECT_TRUE(ready && ready->starts_with("ready orvel-conditions ")) << ready.value_or("(nothing)");
    return std::move(*p);
  }

  // The program's next line starting with `prefix`, skipping the others
  // (its seat publications, say).
  static std::string Await(ModulePipes& p, std::string_view prefix) {
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < until) {
      auto line = p.Next(1000ms);
      if (line && line->starts_with(prefix)) return *line;
    }
    return "(nothing)";
  }

  std::unique_ptr<NatsServer> server_;
  std::unique_ptr<jetstream::JetStreamStates> observer_;
};

TEST_F(ConditionsOnJetStreamTest, AServerKilledMidWriteLosesNoAcknowledgedFindingAndTheConditionsComeBack) {
  auto program = Program();
  ASSERT_TRUE(program);
  constexpr int kFindings = 40;
  std::vector<health::Finding> findings;
  for (int i = 0; i < kFindings; ++i)
    findings.push_back(MakeFinding("machine", fmt::format("node-{}", i), "disk-full"));

  // The observer writes each finding until one write of it is acknowledged.
  std::mutex mu;
  std::map<std::string, std::uint64_t> acknowledged;
  std::atomic<int> failures{0};
  std::thread writer([&] {
    for (const auto& f : findings) {
      for (;;) {
        auto put = observer_->Put("orvel-self-check.findings", f.Key, Encoded(f), std::nullopt);
        if (put) {
          std::lock_guard lock(mu);
          acknowledged[f.Key] = *put;
          break;
        }
        ++failures;
        std::this_thread::sleep_for(20ms);
      }
    }
  });
  auto count = [&] {
    std::lock_guard lock(mu);
    return acknowledged.size();
  };
  while (count() < kFindings / 4) std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(server_->Kill());
  const std::size_t beforeKill = count();
  ASSERT_FALSE(server_->Restart());
  writer.join();
  EXPECT_LT(beforeKill, static_cast<std::size_t>(kFindings)) << "the server was killed after the writes";

  // Every acknowledged write is there, with its revision.
  for (const auto& [key, revision] : acknowledged) {
    auto entry = observer_->Get("orvel-self-check.findings", key);
    ASSERT_TRUE(entry) << entry.error().text();
    ASSERT_TRUE(*entry) << key;
    EXPECT_EQ((*entry)->Revision, revision) << key;
  }
  // The keeper's watch went on across the restart: every finding is raised.
  for (const auto& f : findings) {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + kWait;
    do {
      ASSERT_TRUE(program->Send("get orvel-conditions.conditions " + f.Key));
      do line = Await(*program, "");
      while (!line.starts_with("entry ") && !line.starts_with("none ") && line != "(nothing)");
      if (line.starts_with("entry ")) break;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < until);
    EXPECT_TRUE(line.starts_with("entry orvel-conditions.conditions " + f.Key + " ")) << line;
  }
  program->CloseInput();
  EXPECT_FALSE(program->Wait());

  // A new keeper on the same server finds every condition kept.
  program = Program();
  ASSERT_TRUE(program);
  ASSERT_TRUE(program->Send("call orvel-conditions.conditions {}"));
  std::string answer = Await(*program, "answer orvel-conditions.conditions ");
  auto listed = json::Parse(
      answer.substr(std::min(answer.size(), std::string_view("answer orvel-conditions.conditions ").size())));
  ASSERT_TRUE(listed) << answer;
  EXPECT_EQ((*listed)["open"], kFindings) << answer;
  program->CloseInput();
  EXPECT_FALSE(program->Wait());
}

TEST_F(ConditionsOnJetStreamTest, AHoldSurvivesAKilledServerAndARestartedKeeper) {
  Options options;
  options.log = [](std::string_view) {};
  options.states = std::shared_ptr<StateBackend>(std::move(observer_));
  Runtime runtime(options);
  auto call = [&](const std::string& tool) {
    auto answer = runtime.CallTool("orvel-conditions", tool, "", "");
    return answer && !answer->isError ? json::Parse(answer->text).value_or(json::Value{}) : json::Value{};
  };
  auto startKeeper = [&] {
    ASSERT_FALSE(runtime.Start("orvel-conditions", ORVEL_CONDITIONS_PROGRAM));
    ASSERT_TRUE(runtime.WaitUntil(
        [&] {
          json::Value views = call("orvel_conditions_first_views")["views"];
          return views.is_array() && views.size() == 3 &&
                 std::all_of(views.begin(), views.end(), [](const json::Value& v) { return v.contains("answered"); });
        },
        kWait));
  };

  ASSERT_TRUE(runtime.Put("orvel-delivery-assigner.wants", "want.node-1.web", WantOf(kFp2)));
  ASSERT_FALSE(runtime.Start("orvel-delivery-assigner", FAKE_ASSIGNER_PROGRAM));
  startKeeper();
  ASSERT_TRUE(runtime.WaitUntil([&] { return call("conditions_inputs")["wants"] == 1; }, kWait));
  health::Finding f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_TRUE(runtime.Put("orvel-self-check.findings", f.Key, Encoded(f)));
  ASSERT_TRUE(runtime.WaitUntil(
      [&] {
        return runtime.Get("orvel-conditions.held", f.Key) && runtime.Get("orvel-conditions.bounds", "node-1.web");
      },
      kWait));
  const StoredEntry held = *runtime.Get("orvel-conditions.held", f.Key);

  ASSERT_FALSE(server_->Kill());
  ASSERT_FALSE(server_->Restart());
  // Reads fail until the runtime has reconnected by itself.
  std::optional<StoredEntry> again;
  ASSERT_TRUE(
      runtime.WaitUntil([&] { return (again = runtime.Get("orvel-conditions.held", f.Key)).has_value(); }, kWait));
  EXPECT_EQ(again->Revision, held.Revision);
  EXPECT_EQ(again->Value, held.Value);

  // A keeper started anew restores the hold from its bucket.
  ASSERT_FALSE(runtime.Stop("orvel-conditions"));
  startKeeper();
  json::Value shown = call("conditions_held");
  ASSERT_EQ(shown["held"].size(), 1u) << shown.dump();
  EXPECT_EQ(shown["held"][0]["key"], f.Key);
  EXPECT_FALSE(runtime.Get("orvel-conditions.conditions", f.Key));
}

}  // namespace
}  // namespace orvel::node

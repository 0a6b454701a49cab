// Kept states shared through one nats-server: two orvel-node programs
// incrementing one key by compare-and-set, and two runtimes following one
// bucket letting each lifetime go once. Skipped when nats-server is not
// installed.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include <fmt/format.h>

#include "orvel-node/jetstream/jetstream_states.h"
#include "orvel-node/jetstream/testing/nats_server.h"
#include "orvel-node/module_pipes.h"
#include "orvel-node/runtime.h"
#include "sdk/json/value.h"
#include "sdk/stdio/session.h"
#include "sdk/stdio/state.h"
#include "sdk/stdio/watch.h"

namespace orvel::node {
namespace {

using namespace std::chrono_literals;
using jetstream::testing::NatsServer;

class SharedStatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = NatsServer::NotInstalled(); !why.empty()) GTEST_SKIP() << why;
    auto started = NatsServer::Start();
    ASSERT_TRUE(started) << started.error().text();
    server_ = std::move(*started);
  }

  // An orvel-node program on the server with the demo module under it.
  std::unique_ptr<ModulePipes> Node(const std::string& node) {
    return Program({"--node", node, "--nats", server_->Url(), "--module", "demo", "--", ORVEL_NODE_DEMO}, {});
  }
  std::unique_ptr<ModulePipes> Program(const std::vector<std::string>& args,
                                       const std::map<std::string, std::string>& env) {
    auto p = ModulePipes::Spawn(ORVEL_NODE_PROGRAM, args, env);
    EXPECT_TRUE(p) << p.error().text();
    if (!p) return nullptr;
    auto ready = (*p)->Next(10000ms);
    EXPECT_TRUE(ready && ready->starts_with("ready demo ")) << ready.value_or("(nothing)");
    return std::move(*p);
  }

  // A runtime of this process on the server, by a clock the test moves.
  struct Shared {
    std::shared_ptr<jetstream::ShiftedWallClock> clock = std::make_shared<jetstream::ShiftedWallClock>();
    std::shared_ptr<jetstream::JetStreamStates> states;
    std::unique_ptr<Runtime> runtime;
  };
  Shared RuntimeOn(const std::string& node) {
    Shared s;
    jetstream::JetStreamOptions o;
    o.Url = server_->Url();
    o.Clock = s.clock.get();
    auto states = jetstream::JetStreamStates::Connect(o);
    EXPECT_TRUE(states) << states.error().text();
    if (!states) return s;
    s.states = std::move(*states);
    Options options;
    options.node = node;
    options.states = s.states;
    options.log = [](std::string_view) {};
    s.runtime = std::make_unique<Runtime>(options);
    return s;
  }

  std::unique_ptr<NatsServer> server_;
};

TEST_F(SharedStatesTest, TwoNodesIncrementingOneKeyByCompareAndSetLoseAndDoubleNothing) {
  auto a = Node("node-a"), b = Node("node-b");
  ASSERT_TRUE(a && b);
  constexpr int kTimes = 1500;
  const std::string count = fmt::format(R"(call demo.count {{"key":"n","times":{}}})", kTimes);
  ASSERT_TRUE(a->Send(count));
  ASSERT_TRUE(b->Send(count));
  std::int64_t conflicts = 0, highest = 0;
  for (auto* node : {a.get(), b.get()}) {
    auto line = node->Next(120000ms);
    ASSERT_TRUE(line && line->starts_with("answer demo.count ")) << line.value_or("(nothing)");
    auto answer = json::Parse(line->substr(std::string_view("answer demo.count ").size())).value();
    conflicts += answer["conflicts"].get<std::int64_t>();
    highest = std::max(highest, answer["value"].get<std::int64_t>());
  }
  // Every increment is one write: the count and its revision are both the
  // number of increments, seen alike from either node.
  EXPECT_EQ(highest, 2 * kTimes);
  for (auto* node : {a.get(), b.get()}) {
    ASSERT_TRUE(node->Send("get counts n"));
    EXPECT_EQ(node->Next(10000ms).value_or("(nothing)"), fmt::format("entry counts n {} {}", 2 * kTimes, 2 * kTimes));
  }
  // The two really wrote on each other's revisions.
  EXPECT_GT(conflicts, 0);
  for (auto* node : {a.get(), b.get()}) {
    node->CloseInput();
    EXPECT_FALSE(node->Wait());
  }
}

TEST_F(SharedStatesTest, TwoRuntimesFollowingABucketLetEachLifetimeGoOnce) {
  Shared a = RuntimeOn("node-a"), b = RuntimeOn("node-b");
  ASSERT_TRUE(a.runtime && b.runtime);
  ASSERT_FALSE(
      a.runtime->AttachInProcess("keeper", [](int in, int out) { return stdio::ServeOn("keeper", {}, in, out); }));
  // The other runtime opens the bucket, and so follows its lifetimes.
  EXPECT_TRUE(b.runtime->Keys("keeper.leases").empty());

  // Each key's ops, in order; shared with the watch's handler, which
  // outlives this test (a watch lasts as long as the process).
  struct Seen {
    std::mutex mu;
    std::map<std::string, std::vector<std::string>> ops;
  };
  auto shared = std::make_shared<Seen>();
  std::mutex& mu = shared->mu;
  auto& seen = shared->ops;
  ASSERT_FALSE(stdio::Watch("leases", "", [shared](const stdio::StateChange& c) {
    std::lock_guard lock(shared->mu);
    shared->ops[c.Key].push_back(c.Op);
    return Error();
  }));
  constexpr int kLeases = 20;
  stdio::KeptState leases("leases");
  for (int i = 0; i < kLeases; ++i) {
    ASSERT_TRUE(leases.CreateTTL(fmt::format("l{}", i), json::Value(i), 30s));
  }
  // Both clocks pass the deadline; both runtimes try to let every lease go at once.
  a.clock->Advance(31s);
  b.clock->Advance(31s);
  std::thread other([&] { b.states->ExpireDue(); });
  a.states->ExpireDue();
  other.join();

  auto allGone = [&] {
    std::lock_guard lock(mu);
    if (seen.size() != kLeases) return false;
    for (auto& [key, ops] : seen) {
      if (ops.size() < 2) return false;
    }
    return true;
  };
  ASSERT_TRUE(a.runtime->WaitUntil(allGone, 5000ms));
  {
    std::lock_guard lock(mu);
    for (auto& [key, ops] : seen) EXPECT_EQ(ops, (std::vector<std::string>{"put", "expire"})) << key;
  }
  EXPECT_TRUE(leases.Keys().value().empty());
  EXPECT_TRUE(b.runtime->Keys("keeper.leases").empty());
  // One expiry marker per lease and nothing more: the next write takes the
  // revision after the leases and their markers.
  EXPECT_EQ(b.runtime->Put("keeper.leases", "after", "1").value(), 2u * kLeases + 1);
}

TEST_F(SharedStatesTest, WhileTheServerIsAwayTheModulesRetriesWaitUntilTheRuntimeIsBack) {
  ASSERT_FALSE(server_->Kill());
  // Named by the variable alone, and not there yet: waited for.
  auto node = Program({"--nats-wait", "--module", "demo", "--", ORVEL_NODE_DEMO}, {{"ORVEL_NATS_URL", server_->Url()}});
  ASSERT_TRUE(node);
  ASSERT_TRUE(node->Send(R"(call demo.note {"key":"k","text":"late"})"));
  EXPECT_FALSE(node->Next(200ms)) << "answered without a server";
  ASSERT_FALSE(server_->Restart());
  EXPECT_EQ(node->Next(15000ms).value_or("(nothing)"), R"(answer demo.note {"key":"k","revision":1})");
  ASSERT_TRUE(node->Send("get notes k"));
  EXPECT_EQ(node->Next(5000ms).value_or("(nothing)"), R"(entry notes k 1 "late")");
  node->CloseInput();
  EXPECT_FALSE(node->Wait());
}

TEST(SharedStatesOverTls, TheProgramSpeaksTlsToAServerWhoseCertificateItIsToldToTrust) {
  if (std::string why = NatsServer::NotInstalled(); !why.empty()) GTEST_SKIP() << why;
  NatsServer::Options tls;
  tls.Tls = true;
  auto server = NatsServer::Start(tls);
  ASSERT_TRUE(server) << server.error().text();
  ASSERT_TRUE((*server)->Url().starts_with("tls://")) << (*server)->Url();
  auto p = ModulePipes::Spawn(
      ORVEL_NODE_PROGRAM,
      {"--nats", (*server)->Url(), "--nats-ca", (*server)->CaFile(), "--module", "demo", "--", ORVEL_NODE_DEMO}, {});
  ASSERT_TRUE(p) << p.error().text();
  auto& node = **p;
  EXPECT_TRUE(node.Next(10000ms).value_or("(nothing)").starts_with("ready demo "));
  ASSERT_TRUE(node.Send(R"(call demo.note {"key":"k","text":"sealed"})"));
  EXPECT_EQ(node.Next(15000ms).value_or("(nothing)"), R"(answer demo.note {"key":"k","revision":1})");
  node.CloseInput();
  EXPECT_FALSE(node.Wait());
}

TEST(SharedStatesOptions, WrongNatsOptionsEndTheProgramBeforeTheModuleStarts) {
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"--nats-creds", "/nonexistent/user.creds", "--module", "demo", "--", ORVEL_NODE_DEMO}, 2},  // no server
      {{"--nats", "nats://127.0.0.1:1", "--nats-creds", "/nonexistent/user.creds", "--module", "demo", "--",
        ORVEL_NODE_DEMO},
       1},
      {{"--nats", "http://127.0.0.1:1", "--module", "demo", "--", ORVEL_NODE_DEMO}, 1},
  };
  for (const auto& c : cases) {
    auto p = ModulePipes::Spawn(ORVEL_NODE_PROGRAM, c.args, {{"ORVEL_NATS_URL", ""}});
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_FALSE((*p)->Next(5000ms)) << c.args[1];  // no "ready": the module never ran
    EXPECT_TRUE((*p)->Wait()) << c.args[1];  // a status other than 0
    EXPECT_EQ((*p)->exitStatus(), c.status) << c.args[1];
  }
}

}  // namespace
}  // namespace orvel::node

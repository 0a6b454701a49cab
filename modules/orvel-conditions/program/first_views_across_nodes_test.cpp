// The first views of orvel-conditions across nodes: the program under a
// runtime of node-a, the stand-in assigner (fake-assigner) under a runtime
// of node-b, both with their kept states and bus on one real nats-server.
// Every first view is a real ask over NATS, proven as the keeper of node-a;
// the view events the test publishes from node-b reach node-a's keeper
// through the server. The server's users are those `orvel-node permissions`
// writes for the cluster demo's world, so each node may do only what its
// modules need. Skipped when nats-server is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/orvel-conditions/keeper/keeper_testing.h"
#include "orvel-node/jetstream/testing/nats_server.h"
#include "orvel-node/natsbus/testing/node_on_server.h"
#include "orvel-node/natsbus/testing/permitted_server.h"
#include "orvel-node/runtime.h"
#include "sdk/base/testing/ok.h"
#include "sdk/gofmt/gofmt.h"
#include "sdk/health/json_form.h"
#include "sdk/json/value.h"
#include "views/reader.h"
#include "views/views.h"

namespace orvel::conditions {
namespace {

using namespace std::chrono_literals;
using node::jetstream::testing::NatsServer;
using node::natsbus::testing::NodeOnServer;
using testing::Encoded;
using testing::kFp2;
using testing::MakeFinding;
using testing::WantOf;

constexpr char kModule[] = "orvel-conditions";
constexpr char kAssigner[] = "orvel-delivery-assigner";
constexpr char kSeat[] = "orvel.seat.orvel-conditions.event.";
// The creation instant of every state of fake-assigner.
constexpr char kAssignerCreated[] = "2026-01-01T00:00:00Z";
constexpr auto kWait = 20s;

class FirstViewsAcrossNodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = NatsServer::NotInstalled(); !why.empty()) GTEST_SKIP() << why;
    std::ifstream world(ORVEL_DEMO_WORLD);
    std::stringstream text;
    text << world.rdbuf();
    auto started = node::natsbus::testing::PermittedServer(text.str());
    ASSERT_OK(started);
    server_ = std::move(*started);
    a_ = std::make_unique<node::Runtime>(NodeOnServer("node-a", node::natsbus::testing::UrlAs(*server_, "node-a")));
    b_ = std::make_unique<node::Runtime>(NodeOnServer("node-b", node::natsbus::testing::UrlAs(*server_, "node-b")));
  }

  // Writes `value` under `key` of the assigner's `state` on node-b; with
  // `told`, publishes the view event of that write there too.
  std::uint64_t AssignerPut(const std::string& state, const std::string& key, const std::string& value,
                            bool told = true) {
    auto revision = b_->Put(std::string(kAssigner) + "." + state, key, value);
    EXPECT_OK(revision);
    if (revision && told) Tell(state, key, value, *revision);
    return revision ? *revision : 0;
  }
  void Tell(const std::string& state, const std::string& key, const std::string& value, std::uint64_t revision,
            bool deleted = false) {
    views::Event e;
    e.V = views::kVersion;
    e.Owner = kAssigner;
    e.State = state;
    e.Key = key;
    e.Revision = revision;
    ASSERT_TRUE(gofmt::ParseRfc3339(kAssignerCreated, e.Created));
    e.Deleted = deleted;
    e.Value = value;
    ASSERT_OK(b_->Publish(std::string(kAssigner) + "." + views::EventName(state), views::EncodeEvent(e)));
  }

  json::Value Call(std::string_view tool) {
    auto answer = a_->CallTool(kModule, std::string(tool), "", "");
    EXPECT_OK(answer);
    if (!answer || answer->isError) return {};
    return json::Parse(answer->text).value_or(json::Value{});
  }
  // The first view of `state` as node-a's keeper shows it.
  json::Value View(const std::string& state) {
    json::Value views = Call("orvel_conditions_first_views")["views"];
    for (const auto& v : views) {
      if (v.value("state", "") == state) return v;
    }
    return {};
  }

  // "event change" of every event node-a's keeper said about `key`.
  std::vector<std::string> Said(std::string_view key) {
    std::vector<std::string> out;
    for (const auto& p : a_->Publications()) {
      auto e = health::DecodeEvent(p.body);
      if (p.subject.starts_with(kSeat) && e && e->Condition.Key == key) {
        out.push_back(p.subject.substr(std::string_view(kSeat).size()) + " " + e->Change);
      }
    }
    return out;
  }
  bool AwaitSaid(std::string_view key, std::size_t n) {
    return a_->WaitUntil([&] { return Said(key).size() >= n; }, kWait);
  }

  std::unique_ptr<NatsServer> server_;
  std::unique_ptr<node::Runtime> a_;
  std::unique_ptr<node::Runtime> b_;
};

TEST_F(FirstViewsAcrossNodesTest, TheAssignerOnAnotherNodeAnswersTheKeepersFirstViewsAndItsEventsReachIt) {
  const std::uint64_t wantsAt = AssignerPut("wants", "want.node-1.web", WantOf(kFp2), false);
  health::Finding first = MakeFinding("module", "db.node-2", "data-quiet", "warning", kAssigner);
  const std::uint64_t findingsAt = AssignerPut("findings", first.Key, Encoded(first), false);
  ASSERT_OK(b_->Start(kAssigner, FAKE_ASSIGNER_PROGRAM));
  ASSERT_OK(a_->Start(kModule, ORVEL_CONDITIONS_PROGRAM));

  // All three first views are answered from node-b, each with one ask.
  ASSERT_TRUE(a_->WaitUntil(
      [&] {
        json::Value views = Call("orvel_conditions_first_views")["views"];
        return views.is_array() && views.size() == 3 &&
               std::all_of(views.begin(), views.end(), [](const json::Value& v) { return v.contains("answered"); });
      },
      kWait));
  struct Case {
    std::string state;
    std::uint64_t revision;
    int keys;
  } cases[] = {{"wants", wantsAt, 1}, {"placement", 0, 0}, {"findings", findingsAt, 1}};
  for (const auto& c : cases) {
    json::Value v = View(c.state);
    EXPECT_EQ(v["owner"], kAssigner) << c.state;
    EXPECT_EQ(v["tool"], std::string(kAssigner) + ".assigner_read_" + c.state);
    EXPECT_EQ(v["revision"], c.revision) << c.state;
    EXPECT_EQ(v["keys"], c.keys) << c.state;
    EXPECT_EQ(v["asks"], 1) << c.state;
    EXPECT_EQ(v["raised"], false) << c.state;
    EXPECT_FALSE(v.contains("error")) << v.dump();
  }
  // The asks reached the assigner on node-b proven as node-a's keeper.
  int asks = 0;
  for (const auto& s : b_->Sent(kAssigner)) {
    if (s.method != "tools/call") continue;
    ++asks;
    EXPECT_NE(s.params.find(R"("orvel/caller":"node-a.orvel-conditions")"), std::string::npos) << s.params;
  }
  EXPECT_EQ(asks, 3);

  // What the first views held is the keeper's: the want, and the assigner's finding raised.
  ASSERT_TRUE(a_->WaitUntil([&] { return Call("conditions_inputs")["wants"] == 1; }, kWait));
  ASSERT_TRUE(AwaitSaid(first.Key, 1));
  EXPECT_EQ(Said(first.Key), std::vector<std::string>{"condition-raised raised"});
  auto stored = a_->Get("orvel-conditions.conditions", first.Key);
  ASSERT_TRUE(stored);
  EXPECT_EQ(health::DecodeCondition(stored->Value).value().Summary, first.Summary);
  EXPECT_EQ(Call("conditions_inputs")["findings"][kAssigner], 1);

  // View events published on node-b: a finding more raises, the first's deletion clears.
  health::Finding second = MakeFinding("module", "db.node-3", "data-quiet", "warning", kAssigner);
  AssignerPut("findings", second.Key, Encoded(second));
  ASSERT_TRUE(AwaitSaid(second.Key, 1));
  auto gone = b_->Delete(std::string(kAssigner) + ".findings", first.Key);
  ASSERT_TRUE(gone);
  Tell("findings", first.Key, "", *gone, true);
  ASSERT_TRUE(AwaitSaid(first.Key, 2));
  EXPECT_EQ(Said(first.Key), (std::vector<std::string>{"condition-raised raised", "condition-cleared cleared"}));
  EXPECT_EQ(View("findings")["revision"], *gone);
  EXPECT_EQ(View("findings")["asks"], 1);

  // A write whose event never came shows as a gap at the next one: the
  // first view is asked again over the bus and the missed finding raised.
  health::Finding missed = MakeFinding("module", "db.node-4", "data-quiet", "warning", kAssigner);
  health::Finding next = MakeFinding("module", "db.node-5", "data-quiet", "warning", kAssigner);
  AssignerPut("findings", missed.Key, Encoded(missed), false);
  const std::uint64_t nextAt = AssignerPut("findings", next.Key, Encoded(next));
  ASSERT_TRUE(AwaitSaid(missed.Key, 1));
  ASSERT_TRUE(AwaitSaid(next.Key, 1));
  json::Value findings = View("findings");
  EXPECT_EQ(findings["revision"], nextAt);
  EXPECT_EQ(findings["asks"], 2);
  EXPECT_EQ(findings["by-hand"], 1);
  EXPECT_EQ(findings["why"],
            fmt::format("by hand: {}'s findings at revision {}, the picture holds {}: 2 changes missed", kAssigner,
                        nextAt, nextAt - 2));
  EXPECT_EQ(findings["keys"], 3);
}

TEST_F(FirstViewsAcrossNodesTest, AnAssignerThatIsGoneIsToldAsNoRespondersAndItsReturnAnswers) {
  ASSERT_OK(b_->Start(kAssigner, FAKE_ASSIGNER_PROGRAM));
  ASSERT_OK(a_->Start(kModule, ORVEL_CONDITIONS_PROGRAM));
  ASSERT_TRUE(a_->WaitUntil([&] { return View("findings").contains("answered"); }, kWait));
  ASSERT_OK(b_->Stop(kAssigner));

  // A gap makes the keeper ask again; nobody serves the assigner's tools anywhere.
  health::Finding f = MakeFinding("module", "db.node-2", "data-quiet", "warning", kAssigner);
  const std::uint64_t at = AssignerPut("findings", f.Key, Encoded(f), false);
  Tell("findings", f.Key, Encoded(f), at + 1);
  ASSERT_TRUE(a_->WaitUntil([&] { return View("findings").contains("error"); }, kWait));
  json::Value v = View("findings");
  EXPECT_EQ(v["error"], "nats: no responders available for request");
  EXPECT_EQ(v["asks"], 2);
  EXPECT_EQ(v["raised"], false);  // within its bound of two minutes
  EXPECT_TRUE(Said(f.Key).empty());

  // The assigner back on node-b answers the next ask of the same loop.
  ASSERT_OK(b_->Start(kAssigner, FAKE_ASSIGNER_PROGRAM));
  ASSERT_TRUE(AwaitSaid(f.Key, 1));
  v = View("findings");
  EXPECT_FALSE(v.contains("error")) << v.dump();
  EXPECT_EQ(v["revision"], at);
  EXPECT_EQ(v["keys"], 1);
}

}  // namespace
}  // namespace orvel::conditions

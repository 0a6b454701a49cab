// orvel-conditions while modules are delivered: the program under the
// stand-in runtime beside a stand-in assigner (fake-assigner), whose wants
// reach the keeper through their first view and the view events the test
// publishes; the test plays the node engine and the observers and moves the
// runtime's clock to run the delivery bounds out.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "modules/orvel-conditions/keeper/keeper_testing.h"
#include "orvel-node/clock.h"
#include "orvel-node/runtime.h"
#include "sdk/base/testing/ok.h"
#include "sdk/gofmt/gofmt.h"
#include "sdk/health/condition.h"
#include "sdk/health/json_form.h"
#include "sdk/health/key.h"
#include "sdk/json/value.h"
#include "views/reader.h"
#include "views/views.h"

namespace orvel::conditions {
namespace {

using namespace std::chrono_literals;
using testing::Encoded;
using testing::HaveOf;
using testing::kFp1;
using testing::kFp2;
using testing::MakeFinding;
using testing::WantOf;

constexpr char kModule[] = "orvel-conditions";
constexpr char kAssigner[] = "orvel-delivery-assigner";
constexpr char kSeat[] = "orvel.seat.orvel-conditions.event.";
// The creation instant of every state of fake-assigner.
constexpr char kAssignerCreated[] = "2026-01-01T00:00:00Z";
constexpr auto kWait = 10s;

const std::string kCarriedWhy =
    "its kind ended with the controller, which was unassigned (issue 1126): no finding raises it again";

class DeliveryScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node::Options options;
    options.log = [](std::string_view) {};
    options.record = true;  // the tests look through every publication
    options.clock = &clock_;
    runtime_ = std::make_unique<node::Runtime>(options);
  }

  // Starts the assigner and then the keeper, and waits until the keeper's
  // reader holds all three first views, so that view events from here on
  // are applied rather than dropped.
  void StartBoth() {
    ASSERT_OK(runtime_->Start(kAssigner, FAKE_ASSIGNER_PROGRAM));
    ASSERT_OK(runtime_->Start(kModule, ORVEL_CONDITIONS_PROGRAM));
    json::Value views;
    ASSERT_TRUE(runtime_->WaitUntil(
        [&] {
          views = Call("orvel_conditions_first_views", "")["views"];
          return views.is_array() && views.size() == 3 &&
                 std::all_of(views.begin(), views.end(), [](const json::Value& v) { return v.contains("answered"); });
        },
        kWait))
        << views.dump();
  }

  // Writes `value` under `key` of the assigner's `state` and publishes the
  // view event of that write, as the assigner would.
  void AssignerPut(const std::string& state, const std::string& key, const std::string& value) {
    auto revision = runtime_->Put(std::string(kAssigner) + "." + state, key, value);
    ASSERT_OK(revision);
    views::Event e;
    e.V = views::kVersion;
    e.Owner = kAssigner;
    e.State = state;
    e.Key = key;
    e.Revision = *revision;
    ASSERT_TRUE(gofmt::ParseRfc3339(kAssignerCreated, e.Created));
    e.Value = value;
    ASSERT_OK(runtime_->Publish(std::string(kAssigner) + "." + views::EventName(state), views::EncodeEvent(e)));
  }

  void PutFinding(const health::Finding& f) { ASSERT_OK(runtime_->Put(f.Observer + ".findings", f.Key, Encoded(f))); }

  // Waits until the keeper has taken in `wants` wants and `haves` haves.
  bool AwaitInputs(int wants, int haves) {
    return runtime_->WaitUntil(
        [&] {
          json::Value inputs = Call("conditions_inputs", "");
          return inputs["wants"] == wants && inputs["haves"] == haves;
        },
        kWait);
  }

  // Waits until `key` is held and its delivery's bound started (the hold is
  // kept before the bound starts).
  bool AwaitHeld(const std::string& key, const std::string& delivery) {
    return runtime_->WaitUntil(
        [&] {
          return runtime_->Get("orvel-conditions.held", key).has_value() &&
                 runtime_->Get("orvel-conditions.bounds", delivery).has_value();
        },
        kWait);
  }

  // "subject change" of every event said on the seat about `key`.
  std::vector<std::string> SaidChanges(std::string_view key) {
    std::vector<std::string> out;
    for (const auto& p : runtime_->Publications()) {
      if (!p.subject.starts_with(kSeat)) continue;
      auto e = health::DecodeEvent(p.body);
      EXPECT_OK(e) << p.body;
      if (e && e->Condition.Key == key) {
        out.push_back(p.subject.substr(std::string_view(kSeat).size()) + " " + e->Change);
      }
    }
    return out;
  }
  std::optional<health::Event> LastSaid(std::string_view key) {
    std::optional<health::Event> last;
    for (const auto& p : runtime_->Publications()) {
      auto e = health::DecodeEvent(p.body);
      if (e && e->Condition.Key == key) last = *e;
    }
    return last;
  }
  bool AwaitSaid(std::string_view key, std::size_t n) {
    return runtime_->WaitUntil([&] { return SaidChanges(key).size() >= n; }, kWait);
  }

  std::optional<health::Condition> Stored(std::string_view key) {
    auto entry = runtime_->Get("orvel-conditions.conditions", std::string(key));
    if (!entry) return std::nullopt;
    auto c = health::DecodeCondition(entry->Value);
    EXPECT_OK(c) << entry->Value;
    return c ? std::optional<health::Condition>(*c) : std::nullopt;
  }

  json::Value Call(std::string_view tool, std::string_view arguments) {
    auto answer = runtime_->CallTool(kModule, std::string(tool), arguments, "");
    EXPECT_OK(answer) << (answer ? "" : answer.error().text());
    if (!answer) return {};
    EXPECT_FALSE(answer->isError) << answer->text;
    auto value = json::Parse(answer->text);
    EXPECT_OK(value) << answer->text;
    return value ? *value : json::Value{};
  }

  // Declared first so that it outlives the runtime that reads it.
  node::ManualClock clock_;
  std::unique_ptr<node::Runtime> runtime_;
};

// Each case holds a finding while web moves from FP1 to FP2 on a node of its
// own, the want coming as a view event, and then ends the delivery its way.
TEST_F(DeliveryScenarioTest, AConditionHeldWhileItsModuleIsDeliveredIsRaisedWithTheDeliveryNoteWhenItEnds) {
  struct Case {
    std::string name;
    std::string node;
    // Ends the delivery, as the engine or the assigner would.
    std::function<void(const std::string& node)> end;
    std::string note;
  };
  const std::vector<Case> cases = {
      {"the have reaches the wanted version", "node-1",
       [this](const std::string& node) {
         ASSERT_OK(runtime_->Put("node-engine.have", node + ".web", HaveOf(kFp2, "running")));
       },
       "It happened during the delivery of version bbbbbbbbbbbb of web on node-1."},
      {"the node fails the delivery", "node-2",
       [this](const std::string& node) {
         ASSERT_OK(runtime_->Put("node-engine.have", node + ".web", HaveOf(kFp2, "failed", "failed")));
       },
       "It happened as the delivery of version bbbbbbbbbbbb of web on node-2 failed."},
      {"the assigner wants the version the node has again", "node-3",
       [this](const std::string& node) { AssignerPut("wants", "want." + node + ".web", WantOf(kFp1)); },
       "It happened during the delivery of version aaaaaaaaaaaa of web on node-3."},
  };
  for (const Case& c : cases) {
    ASSERT_OK(runtime_->Put("node-engine.have", c.node + ".web", HaveOf(kFp1, "running")));
  }
  StartBoth();
  ASSERT_TRUE(AwaitInputs(0, 3));

  int wants = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AssignerPut("wants", "want." + c.node + ".web", WantOf(kFp2));
    ASSERT_TRUE(AwaitInputs(++wants, 3));
    health::Finding f = MakeFinding("module", "web." + c.node, "data-quiet");
    PutFinding(f);
    ASSERT_TRUE(AwaitHeld(f.Key, c.node + ".web"));

    EXPECT_FALSE(Stored(f.Key));
    EXPECT_TRUE(SaidChanges(f.Key).empty());
    auto held = json::Parse(runtime_->Get("orvel-conditions.held", f.Key)->Value).value();
    EXPECT_EQ(held["node"], c.node);
    EXPECT_EQ(held["module"], "web");
    EXPECT_EQ(held["version"], kFp2);
    auto bound = runtime_->Get("orvel-conditions.bounds", c.node + ".web");
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->Value,
              R"({"node":")" + c.node + R"(","module":"web","version":")" + kFp2 + R"(","bound-seconds":900})");
    json::Value shown = Call("conditions_held", "");
    ASSERT_EQ(shown["held"].size(), 1u) << shown.dump();
    EXPECT_EQ(shown["held"][0]["key"], f.Key);
    EXPECT_EQ(shown["held"][0]["node"], c.node);
    EXPECT_EQ(shown["held"][0]["module"], "web");
    EXPECT_EQ(shown["held"][0]["version"], kFp2);
    EXPECT_EQ(held["since"], shown["held"][0]["since"]);
    EXPECT_NE(std::find(shown["bounds"].begin(), shown["bounds"].end(), c.node + ".web"), shown["bounds"].end());

    c.end(c.node);
    ASSERT_TRUE(AwaitSaid(f.Key, 1));
    auto raised = Stored(f.Key);
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->Explanation, f.Explanation + " " + c.note);
    EXPECT_EQ(SaidChanges(f.Key), std::vector<std::string>{"condition-raised raised"});
    EXPECT_FALSE(runtime_->Get("orvel-conditions.held", f.Key));
    EXPECT_TRUE(Call("conditions_held", "")["held"].empty());
    // The keeper never deletes a bound; its lifetime does.
    EXPECT_TRUE(runtime_->Get("orvel-conditions.bounds", c.node + ".web"));
  }
}

TEST_F(DeliveryScenarioTest, AFindingThatGoesWhileHeldIsDroppedAndNeverRaised) {
  ASSERT_OK(runtime_->Put(std::string(kAssigner) + ".wants", "want.node-1.web", WantOf(kFp2)));
  StartBoth();
  ASSERT_TRUE(AwaitInputs(1, 0));
  health::Finding f = MakeFinding("module", "web.node-1", "data-quiet");
  PutFinding(f);
  ASSERT_TRUE(AwaitHeld(f.Key, "node-1.web"));
  ASSERT_TRUE(runtime_->Delete(f.Observer + ".findings", f.Key));
  ASSERT_TRUE(runtime_->WaitUntil([&] { return !runtime_->Get("orvel-conditions.held", f.Key); }, kWait));

  // The delivery ending afterwards has nothing left to raise. The haves
  // watch takes one change at a time, so once a second have is counted the
  // first one's release has run.
  ASSERT_OK(runtime_->Put("node-engine.have", "node-1.web", HaveOf(kFp2, "running")));
  ASSERT_OK(runtime_->Put("node-engine.have", "node-1.db", HaveOf(kFp1, "running")));
  ASSERT_TRUE(AwaitInputs(1, 2));
  EXPECT_FALSE(Stored(f.Key));
  EXPECT_TRUE(SaidChanges(f.Key).empty());
  EXPECT_TRUE(Call("conditions_held", "")["held"].empty());
}

// The runtime refuses the hold's record or its bound; meanwhile the
// delivery ends. The settle is tried again until the refusals end, and the
// finding is raised once, with no hold left behind.
TEST_F(DeliveryScenarioTest, AHoldWhoseWriteIsRefusedIsRaisedOnceTheRefusalsEnd) {
  struct Case {
    const char* name;
    const char* state;
    std::string node;
  };
  const Case cases[] = {{"the held record", "held", "node-1"}, {"the bound", "bounds", "node-2"}};
  for (const Case& c : cases) {
    ASSERT_OK(runtime_->Put(std::string(kAssigner) + ".wants", "want." + c.node + ".web", WantOf(kFp2)));
  }
  StartBoth();
  ASSERT_TRUE(AwaitInputs(2, 0));
  int haves = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t refusedBefore = runtime_->FaultsApplied();
    runtime_->RefuseNextIn(c.state, "orvel/state.create", 1, std::string(c.state) + " is full", node::kCodeFailed,
                           kModule);
    health::Finding f = MakeFinding("module", "web." + c.node, "data-quiet");
    PutFinding(f);
    ASSERT_TRUE(runtime_->WaitUntil([&] { return runtime_->FaultsApplied() > refusedBefore; }, kWait));
    ASSERT_OK(runtime_->Put("node-engine.have", c.node + ".web", HaveOf(kFp2, "running")));
    ASSERT_TRUE(AwaitInputs(2, ++haves));

    ASSERT_TRUE(AwaitSaid(f.Key, 1));
    EXPECT_EQ(runtime_->FaultsApplied() - refusedBefore, 1);
    ASSERT_TRUE(Stored(f.Key));
    EXPECT_EQ(SaidChanges(f.Key), std::vector<std::string>{"condition-raised raised"});
    EXPECT_FALSE(runtime_->Get("orvel-conditions.held", f.Key));
    EXPECT_TRUE(Call("conditions_held", "")["held"].empty());
  }
}

// The bound is refused and the finding withdrawn before it is tried again:
// the hold's record goes with it, and a restart finds no hold.
TEST_F(DeliveryScenarioTest, AFindingWithdrawnAfterItsBoundWasRefusedLeavesNoHoldBehind) {
  ASSERT_OK(runtime_->Put(std::string(kAssigner) + ".wants", "want.node-1.web", WantOf(kFp2)));
  StartBoth();
  ASSERT_TRUE(AwaitInputs(1, 0));
  runtime_->RefuseNextIn("bounds", "orvel/state.create", 1, "bounds are full", node::kCodeFailed, kModule);
  health::Finding f = MakeFinding("module", "web.node-1", "data-quiet");
  PutFinding(f);
  ASSERT_TRUE(runtime_->WaitUntil([&] { return runtime_->FaultsApplied() == 1; }, kWait));
  ASSERT_TRUE(runtime_->Delete(f.Observer + ".findings", f.Key));
  ASSERT_TRUE(
      runtime_->WaitUntil([&] { return Call("conditions_inputs", "")["findings"][f.Observer] == 0; }, kWait));
  // A retry that came first holds again and is dropped by the withdrawal;
  // either way no record stays.
  ASSERT_TRUE(runtime_->WaitUntil([&] { return !runtime_->Get("orvel-conditions.held", f.Key); }, kWait));
  EXPECT_FALSE(Stored(f.Key));
  EXPECT_TRUE(SaidChanges(f.Key).empty());
  EXPECT_TRUE(Call("conditions_held", "")["held"].empty());

  ASSERT_OK(runtime_->Stop(kModule));
  ASSERT_OK(runtime_->Start(kModule, ORVEL_CONDITIONS_PROGRAM));
  EXPECT_TRUE(Call("conditions_held", "")["held"].empty());
  EXPECT_FALSE(runtime_->Get("orvel-conditions.held", f.Key));
}

// Fails: after a restart the findings watches start with the others, while
// the wants come only once the assigner answers their first view. A finding
// settled before that finds no delivery in motion, so the restored hold is
// dropped without a word and the condition raised with no delivery note,
// though the delivery still moves. Here the assigner's answers are refused,
// so that ordering is certain.
TEST_F(DeliveryScenarioTest, AHoldRestoredAtARestartStandsUntilTheWantsAreRead) {
  ASSERT_OK(runtime_->Put(std::string(kAssigner) + ".wants", "want.node-1.web", WantOf(kFp2)));
  StartBoth();
  ASSERT_TRUE(AwaitInputs(1, 0));
  health::Finding f = MakeFinding("module", "web.node-1", "data-quiet");
  PutFinding(f);
  ASSERT_TRUE(AwaitHeld(f.Key, "node-1.web"));
  ASSERT_OK(runtime_->Stop(kModule));

  runtime_->RefuseNext("orvel/ask", 100, "no responders", node::kCodeFailed, kModule);
  ASSERT_OK(runtime_->Start(kModule, ORVEL_CONDITIONS_PROGRAM));
  // The same watch hands its entries over in key order, this one after f.
  health::Finding after = MakeFinding("module", "xdb.node-1", "data-quiet");
  PutFinding(after);
  ASSERT_TRUE(AwaitSaid(after.Key, 1));

  EXPECT_FALSE(Stored(f.Key));
  EXPECT_TRUE(SaidChanges(f.Key).empty());
  EXPECT_TRUE(runtime_->Get("orvel-conditions.held", f.Key));
  EXPECT_EQ(Call("conditions_held", "")["held"].size(), 1u);
}

// After a restart the haves are watched directly and often come before the
// wants, which wait for the assigner's first view; here the assigner's gate
// holds that first view back until the haves are in. web moves from FP1 to
// FP2 on two nodes: on node-1 it is still applying at the restart, on
// node-2 it ended while the keeper was down. Neither hold is judged on a
// have without its want; both are judged once the wants are read.
TEST_F(DeliveryScenarioTest, HavesTakenInBeforeTheWantsAtARestartAreJudgedWithThem) {
  for (const char* node : {"node-1", "node-2"}) {
    ASSERT_OK(runtime_->Put(std::string(kAssigner) + ".wants", std::string("want.") + node + ".web", WantOf(kFp2)));
  }
  StartBoth();
  ASSERT_TRUE(AwaitInputs(2, 0));
  health::Finding moving = MakeFinding("module", "web.node-1", "data-quiet");
  health::Finding ended = MakeFinding("module", "web.node-2", "data-quiet");
  // The held deliveries are judged in the order of their keys.
  ASSERT_LT(moving.Key, ended.Key);
  PutFinding(moving);
  ASSERT_TRUE(AwaitHeld(moving.Key, "node-1.web"));
  PutFinding(ended);
  ASSERT_TRUE(AwaitHeld(ended.Key, "node-2.web"));
  ASSERT_OK(runtime_->Stop(kModule));

  ASSERT_OK(runtime_->Put(std::string(kAssigner) + ".gate", "wants", "true"));
  ASSERT_OK(runtime_->Put("node-engine.have", "node-1.web", HaveOf(kFp2, "applying")));
  ASSERT_OK(runtime_->Put("node-engine.have", "node-2.web", HaveOf(kFp2, "running")));
  // Handed over after the two above: once it is counted, theirs ran.
  ASSERT_OK(runtime_->Put("node-engine.have", "node-3.db", HaveOf(kFp1, "running")));
  ASSERT_OK(runtime_->Start(kModule, ORVEL_CONDITIONS_PROGRAM));
  ASSERT_TRUE(AwaitInputs(0, 3));
  ASSERT_TRUE(
      runtime_->WaitUntil([&] { return Call("conditions_inputs", "")["findings"]["orvel-self-check"] == 2; }, kWait));

  for (const auto& f : {moving, ended}) {
    SCOPED_TRACE(f.Key);
    EXPECT_TRUE(runtime_->Get("orvel-conditions.held", f.Key)) << "released before the wants were read";
    EXPECT_FALSE(Stored(f.Key));
    EXPECT_TRUE(SaidChanges(f.Key).empty());
  }
  EXPECT_EQ(Call("conditions_held", "")["held"].size(), 2u);

  ASSERT_TRUE(runtime_->Delete(std::string(kAssigner) + ".gate", "wants"));
  ASSERT_TRUE(AwaitSaid(ended.Key, 1));
  EXPECT_EQ(Stored(ended.Key)->Explanation,
            ended.Explanation + " It happened during the delivery of version bbbbbbbbbbbb of web on node-2.");
  EXPECT_FALSE(runtime_->Get("orvel-conditions.held", ended.Key));
  // node-1 was judged before node-2 and still moves.
  EXPECT_TRUE(runtime_->Get("orvel-conditions.held", moving.Key));
  EXPECT_FALSE(Stored(moving.Key));
  json::Value shown = Call("conditions_held", "");
  ASSERT_EQ(shown["held"].size(), 1u) << shown.dump();
  EXPECT_EQ(shown["held"][0]["key"], moving.Key);

  // Its end is judged as it comes.
  ASSERT_OK(runtime_->Put("node-engine.have", "node-1.web", HaveOf(kFp2, "running")));
  ASSERT_TRUE(AwaitSaid(moving.Key, 1));
  EXPECT_EQ(Stored(moving.Key)->Explanation,
            moving.Explanation + " It happened during the delivery of version bbbbbbbbbbbb of web on node-1.");
  for (const auto& f : {moving, ended}) {
    EXPECT_EQ(SaidChanges(f.Key), std::vector<std::string>{"condition-raised raised"});
  }
  EXPECT_TRUE(Call("conditions_held", "")["held"].empty());
}

// The want is in the assigner's first view; no have comes, so the delivery
// still moves when its bound of 15 minutes runs out on the runtime's clock.
TEST_F(DeliveryScenarioTest, ABoundThatRunsOutRaisesWithItsNoteAndTheVersionIsNoLongerHeld) {
  ASSERT_OK(runtime_->Put(std::string(kAssigner) + ".wants", "want.node-1.web", WantOf(kFp2)));
  StartBoth();
  ASSERT_TRUE(AwaitInputs(1, 0));
  health::Finding f = MakeFinding("module", "web.node-1", "data-quiet");
  PutFinding(f);
  ASSERT_TRUE(AwaitHeld(f.Key, "node-1.web"));
  // The expiry reaches the keeper only through its watch of "bounds", which
  // starts on a task of its own: once the bound was handed to that watch,
  // the watch stands.
  ASSERT_TRUE(runtime_->WaitUntil(
      [&] {
        for (const auto& r : runtime_->Sent(kModule)) {
          if (r.method == "orvel/state" && r.params.find("bounds") != std::string::npos &&
              r.params.find("node-1.web") != std::string::npos) {
            return true;
          }
        }
        return false;
      },
      10s));

  clock_.Advance(15min - 1s);
  runtime_->ExpireDue();
  EXPECT_TRUE(runtime_->Get("orvel-conditions.bounds", "node-1.web"));
  EXPECT_FALSE(Stored(f.Key));

  clock_.Advance(2s);
  runtime_->ExpireDue();
  EXPECT_FALSE(runtime_->Get("orvel-conditions.bounds", "node-1.web"));
  ASSERT_TRUE(AwaitSaid(f.Key, 1));
  auto raised = Stored(f.Key);
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->Explanation,
            f.Explanation + " Its delivery of version bbbbbbbbbbbb on node-1 did not end within 15m0s.");
  EXPECT_FALSE(runtime_->Get("orvel-conditions.held", f.Key));
  EXPECT_EQ(SaidChanges(f.Key), std::vector<std::string>{"condition-raised raised"});

  // The same version still moves, but it is past its bound: a new finding
  // about it is raised at once, with no hold and no new bound.
  health::Finding next = MakeFinding("module", "web.node-1", "data-shrank");
  PutFinding(next);
  ASSERT_TRUE(AwaitSaid(next.Key, 1));
  EXPECT_EQ(Stored(next.Key)->Explanation, next.Explanation);
  EXPECT_FALSE(runtime_->Get("orvel-conditions.held", next.Key));
  EXPECT_FALSE(runtime_->Get("orvel-conditions.bounds", "node-1.web"));
}

// Stores a condition as an earlier process left it, with no finding behind.
health::Condition LeftOpen(node::Runtime& runtime, std::string_view id, std::string_view kind) {
  health::Condition c;
  c.Key = health::Key("module", id, kind);
  c.Kind = std::string(kind);
  c.Subject = {"module", std::string(id), "", {}};
  c.Severity = "warning";
  c.Raised = testing::At("2026-01-01T00:00:00Z");
  c.Count = 1;
  c.Resolver = "self";
  EXPECT_OK(runtime.Put("orvel-conditions.conditions", c.Key, health::EncodeCondition(c)));
  return c;
}

TEST_F(DeliveryScenarioTest, AConditionOfACarriedKindIsClearedAtStartAndNothingRaisesItAgain) {
  health::Condition carried = LeftOpen(*runtime_, "ctl.node-1", "lease-lost");
  health::Condition observed = LeftOpen(*runtime_, "web.node-1", "silent");
  // Taken only once the findings watches run, that is after the carried
  // kinds were cleared.
  health::Finding later = MakeFinding("module", "db.node-1", "data-quiet");
  PutFinding(later);
  StartBoth();
  ASSERT_TRUE(AwaitSaid(later.Key, 1));

  EXPECT_EQ(SaidChanges(carried.Key), std::vector<std::string>{"condition-cleared cleared"});
  auto cleared = LastSaid(carried.Key);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->Why, kCarriedWhy);
  EXPECT_EQ(cleared->Condition, carried);
  EXPECT_FALSE(Stored(carried.Key));
  std::vector<std::string> history = runtime_->Keys("orvel-conditions.history");
  EXPECT_EQ(history.size(), 2u);  // the carried kind's clear and the later raise

  // A silent module's condition is its observer's to clear.
  EXPECT_EQ(Stored(observed.Key), observed);
  EXPECT_TRUE(SaidChanges(observed.Key).empty());
  // A resync finds no finding for the carried key either.
  EXPECT_EQ(Call("orvel-conditions.resync", "")["settled"], 2);
  EXPECT_FALSE(Stored(carried.Key));
  EXPECT_EQ(SaidChanges(carried.Key).size(), 1u);
}

}  // namespace
}  // namespace orvel::conditions

// orvel-conditions end to end: the program under the stand-in runtime, with
// the test writing findings as an observer would and reading what the
// keeper keeps and says on its seat.
#include <gtest/gtest.h>

#include "modules/orvel-conditions/keeper/keeper_testing.h"
#include "orvel-node/runtime.h"
#include "sdk/base/testing/ok.h"
#include "sdk/json/value.h"

namespace orvel::conditions {
namespace {

using namespace std::chrono_literals;

// Runs the built program under a fresh runtime for each test and looks at it from outside: the
// kept states, the publications and the tool answers. The program works on its own while the test
// runs, so a test writes or deletes a finding, waits with WaitUntil until Published sees the
// matching event, and then reads the states that event stands for. Recording is switched on before
// the runtime is built, because Published searches the recorded publications.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node::Options options;
    options.log = [](std::string_view) {};
    options.record = true;  // the tests look through every publication
    runtime_ = std::make_unique<node::Runtime>(options);
    ASSERT_OK(runtime_->Start("orvel-conditions", ORVEL_CONDITIONS_PROGRAM));
  }

  // A body that is no JSON is passed over rather than failing the test; the key is looked for at
  // the top level of the event.
  bool Published(std::string_view subject, std::string_view key) {
    for (const auto& p : runtime_->Publications()) {
      if (p.subject != subject) continue;
      auto body = json::Parse(p.body);
      if (body && (*body)["key"] == key) return true;
    }
    return false;
  }

  std::unique_ptr<node::Runtime> runtime_;
};

// Comparing whole vectors makes the order count as well as the names, so a new tool has to be
// added here in its place.
TEST_F(ProgramTest, ServesItsEightToolsInOrder) {
  EXPECT_EQ(
      runtime_->Tools("orvel-conditions"),
      (std::vector<std::string>{"orvel-conditions.conditions", "orvel-conditions.silence", "orvel-conditions.resync",
                                "conditions_history", "conditions_held", "conditions_inputs",
                                "orvel_conditions_first_views", "orvel_conditions_first_view_again"}));
}

TEST_F(ProgramTest, AFindingIsRaisedKeptSaidAndClearedWhenItGoes) {
  health::Finding f = testing::MakeFinding("machine", "node-b", "disk-full", "urgent");
  // The observer may write before the keeper's watch exists: the watch
  // hands over the current entries first.
  ASSERT_OK(runtime_->Put("orvel-self-check.findings", f.Key, testing::Encoded(f)));
  ASSERT_TRUE(
      runtime_->WaitUntil([&] { return Published("orvel.seat.orvel-conditions.event.condition-raised", f.Key); }, 10s));
  // Read without a further wait: the condition and its history entry are expected to stand by the
  // time the raise is said.
  auto stored = runtime_->Get("orvel-conditions.conditions", f.Key);
  ASSERT_TRUE(stored);
  EXPECT_EQ(json::Parse(stored->Value).value()["severity"], "urgent");
  EXPECT_EQ(runtime_->Keys("orvel-conditions.history").size(), 1u);

  auto listed = runtime_->CallTool("orvel-conditions", "orvel-conditions.conditions", "{}", "node-a.operator");
  ASSERT_OK(listed);
  EXPECT_FALSE(listed->isError) << listed->text;
  auto answer = json::Parse(listed->text).value();
  EXPECT_EQ(answer["open"], 1);
  EXPECT_EQ(answer["conditions"][0]["key"], f.Key);

  auto silenced = runtime_->CallTool("orvel-conditions", "orvel-conditions.silence",
                                     json::Value{{"key", f.Key}, {"for", "30m"}, {"why", "disk ordered"}}.dump(),
                                     "node-a.operator");
  ASSERT_OK(silenced);
  ASSERT_FALSE(silenced->isError) << silenced->text;
  EXPECT_EQ(json::Parse(silenced->text).value()["silenced"]["by"], "node-a.operator");

  auto inputs = runtime_->CallTool("orvel-conditions", "conditions_inputs", "", "");
  ASSERT_OK(inputs);
  // Counted under the observer's name, which is the state's name without ".findings".
  EXPECT_EQ(json::Parse(inputs->text).value()["findings"]["orvel-self-check"], 1);

  runtime_->Delete("orvel-self-check.findings", f.Key);
  ASSERT_TRUE(runtime_->WaitUntil(
      [&] { return Published("orvel.seat.orvel-conditions.event.condition-cleared", f.Key); }, 10s));
  EXPECT_FALSE(runtime_->Get("orvel-conditions.conditions", f.Key));
  // One entry from the raise, one from the silence call and one from the clear make 3.
  EXPECT_EQ(runtime_->Keys("orvel-conditions.history").size(), 3u);  // raised, silenced, cleared

  auto bad = runtime_->CallTool("orvel-conditions", "orvel-conditions.conditions", R"({"days":"0","history":"true"})",
                                "");
  // A tool's refusal is still an answered call: the result is OK and isError carries the refusal.
  // The "0" arrives as a string, is read as a number and falls below the lower bound of 1.
  ASSERT_OK(bad);
  EXPECT_TRUE(bad->isError);
  EXPECT_EQ(bad->text, "days is from 1 to 90, not 0");
  EXPECT_OK(runtime_->Stop("orvel-conditions"));  // exit 0 at the end of input
}

}  // namespace
}  // namespace orvel::conditions

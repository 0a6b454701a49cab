// The keeper's view: transitions counted from its seat events only, and
// the open conditions counted by severity from its tool's answer.
#include "orvel-node/metrics/keeper_view.h"

#include <gtest/gtest.h>

namespace orvel::node::metrics {
namespace {

// Checks how the keeper's words become numbers. CountTransition changes a RuntimeMetrics, whose
// page is then rendered here and searched as text, while OpenBySeverity returns a map that is read
// directly. Both also get unusable input, which the first ignores and the second reports as an
// error or skips entry by entry.
std::string Page(RuntimeMetrics& m) {
  Exposition e;
  m.Write(e);
  return e.Text();
}

TEST(KeeperView, CountsTheKeepersEventsByTheirChangeAndNothingElse) {
  RuntimeMetrics m;
  const std::string seat = "orvel.seat.orvel-conditions.event.";
  CountTransition(m, "orvel-conditions", seat + "condition-raised",
                  R"({"change":"raised","event":"condition-raised"})");
  CountTransition(m, "orvel-conditions", seat + "condition-changed", R"({"change":"severity"})");
  CountTransition(m, "orvel-conditions", seat + "condition-changed", R"({"change":"severity"})");
  // Not the module's seat, not an event, not a record, no change word.
  CountTransition(m, "orvel-conditions", "orvel.seat.other.event.condition-raised", R"({"change":"raised"})");
  CountTransition(m, "orvel-conditions", "orvel.seat.orvel-conditions.view.x", R"({"change":"raised"})");
  // Parsing fails, so the call returns before it touches the metrics.
  CountTransition(m, "orvel-conditions", seat + "condition-raised", "not json");
  CountTransition(m, "orvel-conditions", seat + "condition-raised", R"({"change":7})");
  const std::string page = Page(m);
  // The line feeds at both ends pin a whole line, so a value of 10 would not pass for 1.
  EXPECT_NE(page.find("\norvel_conditions_transitions_total{change=\"raised\"} 1\n"), std::string::npos) << page;
  EXPECT_NE(page.find("\norvel_conditions_transitions_total{change=\"severity\"} 2\n"), std::string::npos) << page;
  EXPECT_EQ(page.find("change=\"other\""), std::string::npos) << page;
}

TEST(KeeperView, CountsOpenConditionsBySeverity) {
  auto got = OpenBySeverity(
      R"({"conditions":[{"key":"a","severity":"urgent"},{"key":"b","severity":"warning"},)"
      R"({"key":"c","severity":"urgent"},{"key":"d","severity":"made-up"},{"key":"e"}],"open":5})");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->at("urgent"), 2);
  EXPECT_EQ(got->at("warning"), 1);
  // Five conditions are listed but three counted: "made-up" is no key of the map and "e" has no
  // severity, and neither adds a key.
  EXPECT_EQ(got->size(), 2u);
  auto none = OpenBySeverity(R"({"conditions":[],"open":0})");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->at("urgent"), 0);
  // A missing list is an error, not zero, so a broken answer cannot look like nothing being open.
  EXPECT_FALSE(OpenBySeverity(R"({"open":0})"));
  EXPECT_FALSE(OpenBySeverity("nope"));
}

}  // namespace
}  // namespace orvel::node::metrics

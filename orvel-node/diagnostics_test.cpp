// orvel-node's diagnostic lines: their time, level and text, and the level names.
#include "orvel-node/diagnostics.h"

#include <gtest/gtest.h>

namespace orvel::node::diagnostics {
namespace {

using namespace std::chrono;

// The 123456 microseconds must come out as .123: the fraction is cut, not rounded.
TEST(Diagnostics, ALineHasItsTimeInRfc3339ItsLevelAndItsText) {
  // 2027-01-03T18:31:07.123456Z
  const system_clock::time_point at = sys_days{2027y / January / 3} + 18h + 31min + 7s + 123456us;
  EXPECT_EQ(Line(at, Level::Warn, "the module x wrote a line that is not a message: hello"),
            "2027-01-03T18:31:07.123Z warn [orvel-node] the module x wrote a line that is not a message: hello\n");
  // The last second of a year, without a fraction, shows that the month and year offsets of tm are
  // added and that zeros are padded.
  EXPECT_EQ(Line(sys_days{1999y / December / 31} + 23h + 59min + 59s, Level::Info, "x"),
            "1999-12-31T23:59:59.000Z info [orvel-node] x\n");
  EXPECT_EQ(Line(sys_days{2027y / January / 3}, Level::Error, "y"), "2027-01-03T00:00:00.000Z error [orvel-node] y\n");
}

TEST(Diagnostics, LevelsGoByTheirNames) {
  // Each name must lead back to its own level.
  for (Level l : {Level::Info, Level::Warn, Level::Error}) EXPECT_EQ(LevelNamed(LevelName(l)), l);
  EXPECT_EQ(LevelName(Level::Warn), "warn");
  // Names match whole and by case, so neither a longer word nor capitals are taken.
  EXPECT_FALSE(LevelNamed("warning"));
  EXPECT_FALSE(LevelNamed("INFO"));
}

}  // namespace
}  // namespace orvel::node::diagnostics

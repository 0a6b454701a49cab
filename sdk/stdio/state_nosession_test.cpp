// Before any session is served (this program never serves one), every
// operation fails with the missing-session text and sends nothing, except
// that a too-large value is reported first.
#include <gtest/gtest.h>

#include "sdk/kvlimit/kvlimit.h"
#include "sdk/stdio/bus.h"
#include "sdk/stdio/state.h"

namespace orvel::stdio {
namespace {

TEST(BeforeServe, EveryOperationFailsWithTheMissingSessionText) {
  const std::string missing = "before Serve: a bundle reaches the bus through the runtime that launched it";
  KeptState s("s");
  EXPECT_EQ(s.Get("k").error().text(), missing);
  EXPECT_EQ(s.Keys().error().text(), missing);
  EXPECT_EQ(s.Create("k", json::Value(1)).error().text(), missing);
  EXPECT_EQ(s.CreateTTL("k", json::Value(1), std::chrono::seconds(1)).error().text(), missing);
  EXPECT_EQ(s.Update("k", json::Value(1), 1).error().text(), missing);
  EXPECT_EQ(s.Delete("k").text(), missing);
  EXPECT_EQ(s.Watch("", [](const StateChange&) { return Error(); }).text(), missing);
  EXPECT_EQ(Subscribe("a.b", [](const Envelope&) { return Error(); }).text(), missing);
  EXPECT_EQ(Ask("m.t", "{}").error().text(), missing);
  EXPECT_EQ(SeatPublish("s", "{}", "").text(), missing);
  EXPECT_FALSE(Served().Raised());

  auto big = s.Create("k", json::Value(std::string(300000, 'x')));
  EXPECT_TRUE(is(big.error(), kvlimit::ErrTooLarge));
  // The address is checked before the session.
  EXPECT_NE(Ask("conditions.list@", "{}").error().text(), missing);
}

}  // namespace
}  // namespace orvel::stdio

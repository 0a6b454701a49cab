// The keeper's record: preparation on first use, its fallbacks when built
// with no clock or diagnostic writer, and the inputs view.
#include <gtest/gtest.h>

#include "modules/orvel-conditions/keeper/keeper_testing.h"
#include "sdk/base/testing/ok.h"

namespace orvel::conditions {
namespace {

using testing::MakeFinding;
using testing::Rig;

// Now and Logf stay empty, so one run takes both fallbacks: a value that does not decode is
// reported with no writer there, and a good finding is stamped from the system clock.
TEST(Keeper, WithNoClockOrWriterUsesTheSystemClockAndDropsLines) {
  Keeper keeper;
  auto store = std::make_shared<MemoryStore>();
  keeper.Store = store;
  auto f = MakeFinding("module", "web.node-1", "data-quiet");

  EXPECT_OK(keeper.OnFinding(f.Observer, f.Key, "{", false));  // a line, dropped
  const auto before = std::chrono::system_clock::now();
  ASSERT_OK(keeper.OnFinding(f.Observer, f.Key, testing::Encoded(f), false));
  const auto after = std::chrono::system_clock::now();

  auto c = health::DecodeCondition(*store->Value(kConditionsState, f.Key));
  ASSERT_OK(c);
  // Raised must lie between two readings taken around the call. The casts bring both bounds to
  // nanoseconds, whatever tick the platform's system clock has.
  EXPECT_GE(c->Raised, std::chrono::time_point_cast<Nanos>(before));
  EXPECT_LE(c->Raised, std::chrono::time_point_cast<Nanos>(after));
  EXPECT_FALSE(keeper.Now);
  EXPECT_FALSE(keeper.Logf);
}

// Feeds a placement, findings, a want and a have in turn, then checks that nothing taken in
// earlier is lost, as it would be if a later call prepared the maps afresh.
TEST(Keeper, ASecondOperationFindsTheMapsTheFirstMade) {
  Rig rig;
  rig.keeper.OnPlacement(
      "placement.node-1",
      R"({"v":1,"node":"node-1","modules":[{"module":"nats"}],"holds":[{"claim":"bus","module":"nats"}]})", false);
  ASSERT_OK(rig.Put(MakeFinding("module", "web.node-1", "data-quiet", "warning", "orvel-self-check")));
  ASSERT_OK(rig.Put(MakeFinding("module", "api.node-1", "data-quiet", "warning", "orvel-healers")));
  // The want names kFp1 while the have reports kFp2 as applying, so the delivery of nats on node-1
  // is under way and can hold a condition back.
  ASSERT_OK(rig.keeper.OnWant("want.node-1.nats", testing::WantOf(testing::kFp1), false));
  ASSERT_OK(rig.keeper.OnHave("node-1.nats", testing::HaveOf(testing::kFp2, "applying"), false));

  EXPECT_EQ(rig.keeper.Inputs(), (json::Value{{"findings", {{"orvel-healers", 1}, {"orvel-self-check", 1}}},
                                              {"blind", json::Value::object()},
                                              {"attempts", 0},
                                              {"wants", 1},
                                              {"haves", 1}}));
  // The placement read first still names the seat's holder.
  auto seat = MakeFinding("seat", "bus.node-1", "stalled");
  // This finding names the seat bus, not a module; the placement's claim is what leads from bus on
  // node-1 to nats and its moving delivery.
  ASSERT_OK(rig.Put(seat));
  ASSERT_EQ(rig.keeper.Holds().size(), 1u);
  EXPECT_EQ(rig.keeper.Holds()[0].Module, "nats");
}

TEST(Keeper, AFreshKeeperAnswersEmpty) {
  Rig rig;
  EXPECT_EQ(rig.keeper.Inputs(), (json::Value{{"findings", json::Value::object()},
                                              {"blind", json::Value::object()},
                                              {"attempts", 0},
                                              {"wants", 0},
                                              {"haves", 0}}));
  EXPECT_TRUE(rig.keeper.Holds().empty());
  auto open = rig.keeper.Open();
  ASSERT_OK(open);
  EXPECT_TRUE(open->empty());
}

TEST(Keeper, HomeOfUsesItsOwnTableWhenGiven) {
  Keeper keeper;
  ASSERT_TRUE(keeper.HomeOf("lease-lost"));
  EXPECT_TRUE(keeper.HomeOf("lease-lost")->Carried);
  EXPECT_FALSE(keeper.HomeOf("no-such-kind"));
  // A given table replaces the built-in one whole instead of adding to it, so lease-lost, found a
  // moment ago, has no home afterwards.
  keeper.Homes = HomeTable{{"no-such-kind", Home{"X", false, "me", false, false, ""}}};
  EXPECT_EQ(keeper.HomeOf("no-such-kind")->Observer, "me");
  EXPECT_FALSE(keeper.HomeOf("lease-lost"));
}

}  // namespace
}  // namespace orvel::conditions

// Delivery releases: wants and haves in, and held conditions raised with a
// note once their delivery ended, failed or passed its bound.
#include <gtest/gtest.h>

#include "modules/orvel-conditions/keeper/keeper_testing.h"
#include "sdk/base/testing/ok.h"

namespace orvel::conditions {
namespace {

using namespace std::chrono_literals;
using testing::HaveOf;
using testing::kFp1;
using testing::kFp2;
using testing::MakeFinding;
using testing::Rig;
using testing::WantOf;

const std::string kWantKey = "want.node-1.web";
const std::string kHaveKey = "node-1.web";

// A rig with one finding held while web moves to FP1 on node-1.
struct HeldRig : Rig {
  health::Finding f = MakeFinding("module", "web.node-1", "data-quiet");
  HeldRig() {
    EXPECT_OK(keeper.OnWant(kWantKey, WantOf(kFp1), false));
    EXPECT_OK(Put(f));
    EXPECT_EQ(keeper.Holds().size(), 1u);
  }
};

TEST(Release, TheEndOfTheDeliveryRaisesWithItsNote) {
  struct Case {
    const char* name;
    std::function<Error(Keeper&)> change;
    std::string note;
  };
  const std::string ended = "It happened during the delivery of version aaaaaaaaaaaa of web on node-1.";
  const std::vector<Case> cases = {
      {"the have runs the wanted version", [](Keeper& k) { return k.OnHave(kHaveKey, HaveOf(kFp1, "running"), false); },
       ended},
      {"the want went", [](Keeper& k) { return k.OnWant(kWantKey, "", true); },
       "It happened during the delivery of version  of web on node-1."},
      {"the node failed it", [](Keeper& k) { return k.OnHave(kHaveKey, HaveOf(kFp2, "failed", "failed"), false); },
       "It happened as the delivery of version aaaaaaaaaaaa of web on node-1 failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldRig rig;
    ASSERT_OK(c.change(rig.keeper));
    health::Condition got = rig.Stored(rig.f.Key);
    EXPECT_EQ(got.Explanation, rig.f.Explanation + " " + c.note);
    EXPECT_TRUE(rig.keeper.Holds().empty());
    EXPECT_TRUE(rig.store->Values(kHeldState).empty());
    EXPECT_EQ(rig.Changes(), std::vector<std::string>{"raised"});

    // The next settle copies the finding's own explanation.
    rig.f.Summary = "again";
    ASSERT_OK(rig.Put(rig.f));
    EXPECT_EQ(rig.Stored(rig.f.Key).Explanation, rig.f.Explanation);
  }
}

TEST(Release, AChangeThatLeavesTheDeliveryMovingKeepsTheHold) {
  HeldRig rig;
  ASSERT_OK(rig.keeper.OnHave(kHaveKey, HaveOf(kFp1, "applying"), false));
  ASSERT_OK(rig.keeper.OnWant(kWantKey, WantOf(kFp2), false));
  EXPECT_EQ(rig.keeper.Holds().size(), 1u);
  EXPECT_FALSE(rig.Has(rig.f.Key));
}

TEST(Release, AHeldFindingThatWentRaisesNothing) {
  HeldRig rig;
  ASSERT_OK(rig.Withdraw(rig.f));
  ASSERT_OK(rig.keeper.OnHave(kHaveKey, HaveOf(kFp1, "running"), false));
  EXPECT_TRUE(rig.store->Values(kConditionsState).empty());
  EXPECT_TRUE(rig.History().empty());
}

TEST(Release, APassedBoundRaisesAndTheVersionIsNoLongerHeld) {
  HeldRig rig;
  ASSERT_OK(rig.keeper.BoundPassed("node-1.web"));
  EXPECT_EQ(rig.Stored(rig.f.Key).Explanation,
            rig.f.Explanation + " Its delivery of version aaaaaaaaaaaa on node-1 did not end within 15m0s.");
  EXPECT_TRUE(rig.keeper.Holds().empty());

  // The same delivery and version still moves: a new finding raises at once.
  auto other = MakeFinding("module", "web.node-1", "data-shrank");
  ASSERT_OK(rig.Put(other));
  EXPECT_TRUE(rig.Has(other.Key));
  EXPECT_TRUE(rig.keeper.Holds().empty());

  // A new version is held again.
  ASSERT_OK(rig.keeper.OnWant(kWantKey, WantOf(kFp2), false));
  auto third = MakeFinding("module", "web.node-1", "backup-stale");
  ASSERT_OK(rig.Put(third));
  EXPECT_FALSE(rig.Has(third.Key));
  EXPECT_EQ(rig.keeper.Holds().size(), 1u);
}

TEST(Release, AnEndedDeliveryForgetsItsPassedVersion) {
  HeldRig rig;
  ASSERT_OK(rig.keeper.BoundPassed("node-1.web"));
  ASSERT_OK(rig.keeper.OnHave(kHaveKey, HaveOf(kFp1, "running"), false));  // ended
  ASSERT_OK(rig.keeper.OnHave(kHaveKey, HaveOf(kFp1, "applying"), false));  // the same version moves again
  auto other = MakeFinding("module", "web.node-1", "data-shrank");
  ASSERT_OK(rig.Put(other));
  EXPECT_FALSE(rig.Has(other.Key));
  EXPECT_EQ(rig.keeper.Holds().size(), 1u);
}

TEST(Release, ABoundWithoutAHoldDoesNothing) {
  Rig rig;
  ASSERT_OK(rig.keeper.OnWant(kWantKey, WantOf(kFp1), false));
  ASSERT_OK(rig.keeper.BoundPassed("node-1.web"));
  // Nothing was marked passed: a finding is still held.
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.Put(f));
  EXPECT_FALSE(rig.Has(f.Key));
}

TEST(Release, ReleasesEveryHoldOfTheDeliveryAndJoinsFailures) {
  HeldRig rig;
  auto second = MakeFinding("module", "web.node-1", "data-shrank");
  ASSERT_OK(rig.Put(second));
  ASSERT_EQ(rig.keeper.Holds().size(), 2u);
  rig.store->SetHook([](MemoryStore::Op op, std::string_view state, std::string_view) {
    return op == MemoryStore::Op::Create && state == kConditionsState ? Error::New("full") : Error();
  });
  Error err = rig.keeper.OnHave(kHaveKey, HaveOf(kFp1, "running"), false);
  EXPECT_EQ(err.text(), "full; full");
  EXPECT_TRUE(rig.keeper.Holds().empty());
}

TEST(Release, KeysThatDoNotParseAreIgnoredSilently) {
  HeldRig rig;
  EXPECT_OK(rig.keeper.OnWant("wants.node-1", WantOf(kFp1), false));
  EXPECT_OK(rig.keeper.OnHave("node-1", HaveOf(kFp1, "running"), false));
  EXPECT_OK(rig.keeper.OnHave("node-1.node", HaveOf(kFp1, "running"), false));  // the node's own
  EXPECT_EQ(rig.keeper.Inputs()["haves"], 0);
  EXPECT_EQ(rig.keeper.Holds().size(), 1u);
  EXPECT_EQ(rig.Lines().size(), 1u);
}

TEST(Release, AWantOrHaveThatDoesNotDecodeIsReportedAndThePreviousKept) {
  HeldRig rig;
  ASSERT_OK(rig.keeper.OnWant(kWantKey, R"({"v":1})", false));
  ASSERT_OK(rig.keeper.OnHave(kHaveKey, R"({"v":9})", false));
  auto lines = rig.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].substr(0, 45), "the want want.node-1.web is not readable: del") << lines[1];
  EXPECT_EQ(lines[2].substr(0, 40), "the have node-1.web is not readable: del") << lines[2];
  // The want of FP1 still stands, so the delivery still moves.
  EXPECT_EQ(rig.keeper.Inputs()["wants"], 1);
  EXPECT_EQ(rig.keeper.Holds().size(), 1u);
  ASSERT_OK(rig.keeper.OnHave(kHaveKey, HaveOf(kFp1, "running"), false));
  EXPECT_TRUE(rig.Has(rig.f.Key));
}

}  // namespace
}  // namespace orvel::conditions

namespace orvel::conditions {
namespace {

// After a restart the holds come back from "held" before the wants are
// read: a finding settled meanwhile must not find its delivery still and
// raise the condition while the delivery moves.
TEST(Release, AHoldRestoredAtStartStandsUntilTheWantsAreRead) {
  for (const bool stillMoving : {true, false}) {
    SCOPED_TRACE(stillMoving ? "the delivery still moves" : "the delivery ended meanwhile");
    HeldRig before;
    const std::string stored = before.store->Values(kHeldState).at(before.f.Key);

    Rig after;  // the restarted keeper, with the same kept "held" entry
    after.keeper.RestoreHeld(before.f.Key, stored);
    ASSERT_OK(after.Put(before.f));
    EXPECT_FALSE(after.store->Value(kConditionsState, before.f.Key)) << "raised before the wants were read";
    EXPECT_EQ(after.keeper.Holds().size(), 1u);

    if (stillMoving) {
      ASSERT_OK(after.keeper.OnWant(kWantKey, WantOf(kFp1), false));
    }
    ASSERT_OK(after.keeper.WantsRead());
    if (stillMoving) {
      EXPECT_FALSE(after.store->Value(kConditionsState, before.f.Key));
      EXPECT_EQ(after.keeper.Holds().size(), 1u);
    } else {
      EXPECT_EQ(after.Stored(before.f.Key).Explanation,
                before.f.Explanation + " It happened during the delivery of version  of web on node-1.");
      EXPECT_TRUE(after.keeper.Holds().empty());
    }
  }
}

}  // namespace
}  // namespace orvel::conditions

namespace orvel::conditions {
namespace {

// After a restart the haves may be read before the wants, which come later
// through their first view. A have alone shows no delivery in motion, so
// judging on it would release a hold whose delivery still moves: until the
// wants are read, wants and haves are only taken in, and the restored holds
// are judged once when they are.
TEST(Release, AHaveTakenInBeforeTheWantsAreReadIsJudgedOnlyWithThem) {
  struct Case {
    const char* name;
    std::string phase;        // of the have of the wanted version FP1
    bool stands;              // whether the hold stands once the wants are read
  };
  const std::vector<Case> cases = {
      {"the delivery still moves", "applying", true},
      {"the delivery ended while the keeper was down", "running", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldRig before;
    Rig after;  // the restarted keeper, on the same kept states
    after.store = before.store;
    after.keeper.Store = before.store;
    after.keeper.RestoreHeld(before.f.Key, before.store->Values(kHeldState).at(before.f.Key));

    ASSERT_OK(after.keeper.OnHave(kHaveKey, HaveOf(kFp1, c.phase), false));
    ASSERT_OK(after.Put(before.f));
    ASSERT_OK(after.keeper.OnWant(kWantKey, WantOf(kFp1), false));
    EXPECT_EQ(after.keeper.Inputs()["haves"], 1);
    EXPECT_EQ(after.keeper.Inputs()["wants"], 1);
    EXPECT_FALSE(after.Has(before.f.Key)) << "released before the wants were read";
    EXPECT_EQ(after.keeper.Holds().size(), 1u);
    EXPECT_TRUE(after.store->Value(kHeldState, before.f.Key));

    ASSERT_OK(after.keeper.WantsRead());
    if (c.stands) {
      EXPECT_FALSE(after.Has(before.f.Key));
      EXPECT_EQ(after.keeper.Holds().size(), 1u);
      EXPECT_TRUE(after.store->Value(kHeldState, before.f.Key));
      // From here on a change is judged as it comes.
      ASSERT_OK(after.keeper.OnHave(kHaveKey, HaveOf(kFp1, "running"), false));
    }
    EXPECT_EQ(after.Stored(before.f.Key).Explanation,
              before.f.Explanation + " It happened during the delivery of version aaaaaaaaaaaa of web on node-1.");
    EXPECT_EQ(after.Changes(), std::vector<std::string>{"raised"});
    EXPECT_TRUE(after.keeper.Holds().empty());
    EXPECT_FALSE(after.store->Value(kHeldState, before.f.Key));
  }
}

// A bound is its own proof that the delivery took too long: it releases
// while the wants are still unread.
TEST(Release, ABoundThatRunsOutBeforeTheWantsAreReadStillReleases) {
  HeldRig before;
  Rig after;
  after.store = before.store;
  after.keeper.Store = before.store;
  after.keeper.RestoreHeld(before.f.Key, before.store->Values(kHeldState).at(before.f.Key));
  ASSERT_OK(after.keeper.OnHave(kHaveKey, HaveOf(kFp1, "applying"), false));
  ASSERT_OK(after.Put(before.f));

  ASSERT_OK(after.keeper.BoundPassed("node-1.web"));
  EXPECT_EQ(after.Stored(before.f.Key).Explanation,
            before.f.Explanation + " Its delivery of version aaaaaaaaaaaa on node-1 did not end within 15m0s.");
  EXPECT_TRUE(after.keeper.Holds().empty());

  // The wants read later leave the raised condition as it is.
  ASSERT_OK(after.keeper.OnWant(kWantKey, WantOf(kFp1), false));
  ASSERT_OK(after.keeper.WantsRead());
  EXPECT_EQ(after.Changes(), std::vector<std::string>{"raised"});
  // The version passed its bound: another finding about it is not held.
  auto other = MakeFinding("module", "web.node-1", "data-shrank");
  ASSERT_OK(after.Put(other));
  EXPECT_TRUE(after.Has(other.Key));
  EXPECT_TRUE(after.keeper.Holds().empty());
}

}  // namespace
}  // namespace orvel::conditions

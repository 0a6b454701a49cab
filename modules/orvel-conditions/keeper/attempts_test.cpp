// The healers' attempts: intake, the settle of the condition named, and
// attempts that cannot be read.
#include <gtest/gtest.h>

#include "modules/orvel-conditions/keeper/keeper_testing.h"
#include "sdk/base/testing/ok.h"

namespace orvel::conditions {
namespace {

using testing::At;
using testing::MakeAttempt;
using testing::MakeFinding;
using testing::Rig;

// Feeds encoded attempts to OnAttempt and checks what the settle it triggers leaves in the stored
// condition, the history and the write log. The finding is put first in each test, so the
// condition already exists when an attempt names it. A later call under the same attempt key
// replaces or deletes the earlier attempt, which is how the tests move a condition from one state
// to the next. Every Rig starts fresh, so exact counts of changes, log lines and history entries
// hold.
TEST(Attempt, ShowsOnItsConditionAndNamesItsHealer) {
  Rig rig;
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.Put(f));
  auto a = MakeAttempt(f.Key, "failed", At("2026-01-05T11:00:00Z"));
  a.Said = "it did not come back";
  ASSERT_OK(rig.keeper.OnAttempt("restarter.1", health::EncodeAttempt(a), false));

  health::Condition c = rig.Stored(f.Key);
  ASSERT_EQ(c.Tried.size(), 1u);
  EXPECT_EQ(c.Tried[0],
            (health::Tried{a.Begun, "restart the module", "failed: it did not come back", "healer restarter"}));
  EXPECT_EQ(c.Resolver, "healer:restarter");
  EXPECT_EQ(rig.Changes(), (std::vector<std::string>{"raised", "resolver"}));
  EXPECT_EQ(rig.History().back().Was, "self");
}

TEST(Attempt, AnEscalationTellsSeverityAndResolver) {
  Rig rig;
  auto f = MakeFinding("module", "web.node-1", "data-quiet", "warning");
  ASSERT_OK(rig.Put(f));
  ASSERT_OK(rig.keeper.OnAttempt(
      "k", health::EncodeAttempt(MakeAttempt(f.Key, "escalated", At("2026-01-05T11:00:00Z"))), false));
  health::Condition c = rig.Stored(f.Key);
  EXPECT_EQ(c.Severity, "urgent");
  EXPECT_EQ(c.Resolver, "operator");
  auto history = rig.History();
  // One attempt adds two entries after the raise: severity from warning to urgent, then resolver
  // from self to operator. The order is part of what is checked.
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[1].Change, "severity");
  EXPECT_EQ(history[1].Was, "warning");
  EXPECT_EQ(history[2].Change, "resolver");
  EXPECT_EQ(history[2].Was, "self");
}

TEST(Attempt, DeletingItSettlesTheConditionItNamedWhichKeepsItsEntries) {
  Rig rig;
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.Put(f));
  ASSERT_OK(rig.keeper.OnAttempt("k", health::EncodeAttempt(MakeAttempt(f.Key, "worked", At("2026-01-05T11:00:00Z"))),
                                 false));
  // The healer's name comes from the attempt's body, since the key here is just "k". This also
  // proves there is a resolver to fall back from once the attempt is deleted.
  ASSERT_EQ(rig.Stored(f.Key).Resolver, "healer:restarter");
  ASSERT_OK(rig.keeper.OnAttempt("k", "", true));

  // Settled again: no healer acts now, and what was tried stays shown.
  health::Condition c = rig.Stored(f.Key);
  EXPECT_EQ(c.Resolver, "self");
  EXPECT_EQ(c.Tried.size(), 1u);
  EXPECT_EQ(rig.Changes(), (std::vector<std::string>{"raised", "resolver", "resolver"}));
  EXPECT_EQ(rig.keeper.Inputs()["attempts"], 0);
  // Deleting an attempt the keeper never read settles nothing.
  const std::size_t writes = rig.store->Writes().size();
  // With no attempt under the key, OnAttempt has no condition name to settle and returns before
  // Settle, so the write count stays put.
  ASSERT_OK(rig.keeper.OnAttempt("unknown", "", true));
  EXPECT_EQ(rig.store->Writes().size(), writes);
}

TEST(Attempt, RewrittenToNameAnotherConditionSettlesOnlyTheNewOne) {
  Rig rig;
  auto first = MakeFinding("module", "web.node-1", "data-quiet");
  auto second = MakeFinding("module", "api.node-1", "data-quiet");
  ASSERT_OK(rig.Put(first));
  ASSERT_OK(rig.Put(second));
  auto a = MakeAttempt(first.Key, "failed", At("2026-01-05T11:00:00Z"));
  ASSERT_OK(rig.keeper.OnAttempt("k", health::EncodeAttempt(a), false));
  // Same key, new condition: the stored attempt is overwritten and OnAttempt settles just the name
  // it now carries. The first condition therefore still shows restarter as its resolver, although
  // no attempt names it any more.
  a.Condition = second.Key;
  ASSERT_OK(rig.keeper.OnAttempt("k", health::EncodeAttempt(a), false));

  EXPECT_EQ(rig.Stored(second.Key).Tried.size(), 1u);
  // The first keeps what it showed; it was not settled again.
  EXPECT_EQ(rig.Stored(first.Key).Tried.size(), 1u);
  EXPECT_EQ(rig.Stored(first.Key).Resolver, "healer:restarter");
}

TEST(Attempt, AnAttemptThatCannotBeReadIsLeftOut) {
  struct Case {
    const char* name;
    std::string value;
    std::string cause;
  };
  // The first two fail in decoding, and their cause is matched by its "json: " start alone. The
  // third decodes well but leaves Condition empty, which OnAttempt refuses itself; its "escalated"
  // outcome must not reach any condition.
  const std::vector<Case> cases = {
      {"not json", "[1,", "json: "},
      {"wrong type", R"({"begun":7})", "json: "},
      {"no condition", R"({"healer":"restarter","outcome":"escalated"})", "it names no condition"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto f = MakeFinding("module", "web.node-1", "data-quiet");
    ASSERT_OK(rig.Put(f));
    auto good = MakeAttempt(f.Key, "failed", At("2026-01-05T11:00:00Z"));
    ASSERT_OK(rig.keeper.OnAttempt("k", health::EncodeAttempt(good), false));
    const std::size_t writes = rig.store->Writes().size();

    // The bad value arrives under the key of a readable attempt. OnAttempt logs one line and
    // returns success before it touches the map or settles, so no write is added.
    EXPECT_OK(rig.keeper.OnAttempt("k", c.value, false));
    EXPECT_EQ(rig.store->Writes().size(), writes);
    ASSERT_EQ(rig.Lines().size(), 1u);
    const std::string prefix = "the healers' attempt k is not readable, so it is left out: " + c.cause;
    EXPECT_EQ(rig.Lines()[0].substr(0, prefix.size()), prefix) << rig.Lines()[0];
    // The previous attempt stands: deleting it settles its condition.
    EXPECT_EQ(rig.keeper.Inputs()["attempts"], 1);
  }
}

}  // namespace
}  // namespace orvel::conditions

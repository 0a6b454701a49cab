// Derivation: reopening, gaps, carried silences and tried entries,
// escalation, evidence, and the transitions between two conditions.
#include "modules/orvel-conditions/keeper/derive.h"

#include <gtest/gtest.h>

#include "modules/orvel-conditions/keeper/keeper_testing.h"
#include "sdk/base/testing/ok.h"

namespace orvel::conditions {
namespace {

using namespace std::chrono_literals;
using testing::At;
using testing::MakeAttempt;
using testing::MakeFinding;
using testing::Rig;

// Feeds an attempt in as its encoded record, with the last argument false for a put; tests pass
// true with empty text to remove one. `key` names the attempt itself, while the condition it
// belongs to comes from `a.Condition`.
Error putAttempt(Rig& rig, std::string_view key, const health::Attempt& a) {
  return rig.keeper.OnAttempt(key, health::EncodeAttempt(a), false);
}

// Pins both edges of the reopening window, which derive tests with `<=` against the instant of the
// clear: exactly ten minutes still reopens, one nanosecond more raises afresh, and no wait at all
// reopens.
TEST(Derive, ReopensWithinTenMinutesOfTheClearInclusive) {
  struct Case {
    Nanos after;
    bool reopened;
  };
  // Each case gets its own Rig, so no memory of a clear leaks from one case into the next.
  for (const Case& c : {Case{10min, true}, Case{10min + 1ns, false}, Case{0ns, true}}) {
    SCOPED_TRACE(c.after.count());
    Rig rig;
    auto f = MakeFinding("module", "web.node-1", "data-quiet");
    const Instant raised = rig.clock.Now();
    ASSERT_OK(rig.Put(f));
    rig.clock.Set(At("2026-01-05T12:30:00Z"));
    const Instant clearedAt = rig.clock.Now();
    ASSERT_OK(rig.Withdraw(f));
    rig.clock.Advance(c.after);
    ASSERT_OK(rig.Put(f));

    health::Condition got = rig.Stored(f.Key);
    // Raised is the latest raising in both outcomes; the beginning of the whole span lives in
    // First, which derive sets only on a reopening.
    EXPECT_EQ(got.Raised, rig.clock.Now());
    if (c.reopened) {
      EXPECT_EQ(got.Count, 2);
      EXPECT_EQ(got.First, raised);
      EXPECT_EQ(got.Gaps, (std::vector<health::Gap>{{clearedAt, rig.clock.Now()}}));
      EXPECT_EQ(rig.History().back().Change, "reopened");
      EXPECT_EQ(rig.History().back().Name, "condition-raised");
    } else {
      EXPECT_EQ(got.Count, 1);
      // A fresh condition leaves First at its default, so an unset First means there is no earlier
      // span to point to.
      EXPECT_EQ(got.First, Instant{});
      EXPECT_TRUE(got.Gaps.empty());
      EXPECT_EQ(rig.History().back().Change, "raised");
    }
  }
}

// Reopens ten times to run past the limit of eight gaps. Count goes on rising to 11 although the
// list stops growing, so the count cannot be read from the number of gaps.
TEST(Derive, KeepsEightGapsAndMovesFirstToTheGapThatFellAway) {
  Rig rig;
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  const Instant began = rig.clock.Now();
  ASSERT_OK(rig.Put(f));
  std::vector<health::Gap> gaps;
  for (int i = 1; i <= 10; ++i) {
    // The hour spent raised does not matter to the window, which runs from the clear; the one
    // minute below is what keeps each round a reopening.
    rig.clock.Advance(1h);
    const Instant clearedAt = rig.clock.Now();
    ASSERT_OK(rig.Withdraw(f));
    rig.clock.Advance(1min);
    ASSERT_OK(rig.Put(f));
    gaps.push_back({clearedAt, rig.clock.Now()});

    health::Condition c = rig.Stored(f.Key);
    SCOPED_TRACE(i);
    EXPECT_EQ(c.Count, i + 1);
    ASSERT_EQ(c.Gaps.size(), std::min<std::size_t>(i, 8));
    EXPECT_EQ(c.Gaps.back(), gaps.back());
    if (i <= 8) {
      EXPECT_EQ(c.First, began);
    } else {
      // The ninth reopening drops the first gap, the tenth the second.
      EXPECT_EQ(c.First, gaps[i - 9].Reopened);
      EXPECT_EQ(c.Gaps.front(), gaps[i - 8]);
    }
  }
}

// The condition clears at minute 1 and returns at minute 8, seven minutes later, so both cases
// reopen. A silence of one hour is still running then and is carried; one of six minutes has
// passed its end and is left behind.
TEST(Derive, CarriesASilenceOnlyWhileItRuns) {
  struct Case {
    const char* name;
    Nanos span;
    bool carried;
  };
  for (const Case& c : {Case{"still running", 1h, true}, Case{"ended between", 6min, false}}) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto f = MakeFinding("module", "web.node-1", "data-quiet");
    ASSERT_OK(rig.Put(f));
    ASSERT_OK(rig.keeper.Silence(f.Key, c.span, "ops.alice", "maintenance"));
    rig.clock.Advance(1min);
    ASSERT_OK(rig.Withdraw(f));
    rig.clock.Advance(7min);
    ASSERT_OK(rig.Put(f));

    health::Condition got = rig.Stored(f.Key);
    EXPECT_EQ(got.Count, 2);
    EXPECT_EQ(got.Silenced.has_value(), c.carried);
    if (c.carried) {
      EXPECT_EQ(got.Silenced->Why, "maintenance");
    }
    // The changes are the same in both cases: a condition that did not exist yields a single
    // transition, so a silence that ran out while it was cleared leaves no "silence-ended".
    EXPECT_EQ(rig.Changes(), (std::vector<std::string>{"raised", "silenced", "cleared", "reopened"}));
  }
}

TEST(Derive, CarriesTriedEntriesIntoTheReopenedCondition) {
  Rig rig;
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.Put(f));
  ASSERT_OK(putAttempt(rig, "a1", MakeAttempt(f.Key, "failed", At("2026-01-05T11:00:00Z"))));
  // Removing the attempt before the clear leaves the remembered Tried list as the only source of
  // the entry; otherwise overlay could add it again from the attempts and hide a failure to carry
  // it.
  ASSERT_OK(rig.keeper.OnAttempt("a1", "", true));
  ASSERT_OK(rig.Withdraw(f));
  rig.clock.Advance(2min);
  ASSERT_OK(rig.Put(f));
  health::Condition got = rig.Stored(f.Key);
  ASSERT_EQ(got.Tried.size(), 1u);
  EXPECT_EQ(got.Tried[0].Outcome, "failed");
}

TEST(Derive, AnEscalatedConditionStaysUrgentWithTheOperator) {
  Rig rig;
  auto f = MakeFinding("module", "web.node-1", "data-quiet", "warning");
  ASSERT_OK(rig.Put(f));
  // An escalated outcome makes overlay set both the resolver and the severity, which is why one
  // attempt yields two changes, severity first.
  ASSERT_OK(putAttempt(rig, "a1", MakeAttempt(f.Key, "escalated", At("2026-01-05T11:00:00Z"))));
  health::Condition c = rig.Stored(f.Key);
  EXPECT_EQ(c.Severity, "urgent");
  EXPECT_EQ(c.Resolver, "operator");
  EXPECT_EQ(rig.Changes(), (std::vector<std::string>{"raised", "severity", "resolver"}));

  // The observer says warning, names its own resolver: the operator keeps it.
  f.Summary = "calmer";
  f.Resolver = "orvel-self-check";
  // The new summary is taken while severity and resolver are kept: fromFinding guards only those
  // two fields against the finding.
  ASSERT_OK(rig.Put(f));
  c = rig.Stored(f.Key);
  EXPECT_EQ(c.Severity, "urgent");
  EXPECT_EQ(c.Resolver, "operator");
  EXPECT_EQ(c.Summary, "calmer");

  // The attempts go; the tried entry stays, and with it the escalation.
  ASSERT_OK(rig.keeper.OnAttempt("a1", "", true));
  f.Summary = "calmer still";
  ASSERT_OK(rig.Put(f));
  c = rig.Stored(f.Key);
  EXPECT_EQ(c.Tried.size(), 1u);
  EXPECT_EQ(c.Severity, "urgent");
  EXPECT_EQ(c.Resolver, "operator");
  // Still the same three changes, since neither later finding altered severity or resolver and a
  // summary has no transition of its own.
  EXPECT_EQ(rig.Changes(), (std::vector<std::string>{"raised", "severity", "resolver"}));
}

// overlay sorts by Begun before it applies attempts, and each healer's attempt overwrites the
// resolver, so the one begun last wins. Here 11:30 beats 11:00 although its key sorts first.
TEST(Derive, AttemptsInOrderOfBeginningNameTheLatestHealer) {
  Rig rig;
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  // Both stand before the condition is raised, and their keys sort the
  // other way round from their beginnings.
  ASSERT_OK(putAttempt(rig, "a", MakeAttempt(f.Key, "worked", At("2026-01-05T11:30:00Z"), "late")));
  ASSERT_OK(putAttempt(rig, "b", MakeAttempt(f.Key, "failed", At("2026-01-05T11:00:00Z"), "early")));
  ASSERT_OK(rig.Put(f));
  health::Condition c = rig.Stored(f.Key);
  EXPECT_EQ(c.Resolver, "healer:late");
  ASSERT_EQ(c.Tried.size(), 2u);
  EXPECT_EQ(c.Tried[0].By, "healer early");
  EXPECT_EQ(c.Tried[1].By, "healer late");
}

TEST(Derive, KeepsTheLastTenTriedEntries) {
  Rig rig;
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.Put(f));
  // Begun rises by a minute for each attempt, from 11:00 to 11:11. With ten kept, the entries of
  // 11:00 and 11:01 fall away, which leaves 11:02 at the front.
  for (int i = 0; i < 12; ++i) {
    ASSERT_OK(putAttempt(rig, fmt::format("a{:02d}", i),
                         MakeAttempt(f.Key, "failed", At("2026-01-05T11:00:00Z") + std::chrono::minutes(i))));
  }
  health::Condition c = rig.Stored(f.Key);
  ASSERT_EQ(c.Tried.size(), 10u);
  EXPECT_EQ(c.Tried.front().At, At("2026-01-05T11:02:00Z"));
  EXPECT_EQ(c.Tried.back().At, At("2026-01-05T11:11:00Z"));

  // The two that fell away still stand in the attempts: settling again
  // neither brings them back nor rewrites the condition.
  const std::size_t writes = rig.store->Writes().size();
  // Settling appends the two dropped entries again, sorts the twelve by instant and cuts the same
  // two. If they stayed at the end, 11:02 and 11:03 would be cut instead and the condition written
  // anew.
  ASSERT_OK(rig.keeper.Settle(f.Key));
  EXPECT_EQ(rig.store->Writes().size(), writes);
  EXPECT_EQ(rig.Stored(f.Key).Tried.front().At, At("2026-01-05T11:02:00Z"));
}

// The rewritten attempt has the same instant, healer and action, so ContainsTried finds its entry
// and nothing is appended. The condition therefore goes on showing the first outcome, "running".
TEST(Derive, ARewrittenAttemptKeepsItsFirstEntry) {
  Rig rig;
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.Put(f));
  auto a = MakeAttempt(f.Key, "running", At("2026-01-05T11:00:00Z"));
  ASSERT_OK(putAttempt(rig, "a1", a));
  a.Outcome = "worked";
  a.Said = "it came back";
  ASSERT_OK(putAttempt(rig, "a1", a));
  health::Condition c = rig.Stored(f.Key);
  ASSERT_EQ(c.Tried.size(), 1u);
  EXPECT_EQ(c.Tried[0].Outcome, "running");
}

TEST(Derive, EvidenceComesFromTheFindingOrStays) {
  Rig rig;
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  // The newest item must come first: LastObserved is taken from the front of the list, without
  // comparing instants.
  f.Evidence = {{At("2026-01-05T09:59:00Z"), "newest"}, {At("2026-01-05T09:00:00Z"), "older"}};
  ASSERT_OK(rig.Put(f));
  health::Condition c = rig.Stored(f.Key);
  EXPECT_EQ(c.Evidence, f.Evidence);
  EXPECT_EQ(c.LastObserved, At("2026-01-05T09:59:00Z"));
  EXPECT_EQ(c.Observations, 2);

  // No evidence on a condition that has some: evidence and time stay.
  auto bare = f;
  bare.Evidence.clear();
  // This later time and the new summary would become evidence only on a condition that had none;
  // here they must leave the list, its count and LastObserved alone.
  bare.At = At("2026-01-05T11:59:00Z");
  bare.Summary = "still quiet";
  ASSERT_OK(rig.Put(bare));
  c = rig.Stored(f.Key);
  EXPECT_EQ(c.Evidence, f.Evidence);
  EXPECT_EQ(c.LastObserved, At("2026-01-05T09:59:00Z"));
  EXPECT_EQ(c.Observations, 2);
}

TEST(Derive, TheResolverIsTheFindingsOrSelf) {
  Rig rig;
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  f.Resolver = "orvel-healers";
  ASSERT_OK(rig.Put(f));
  EXPECT_EQ(rig.Stored(f.Key).Resolver, "orvel-healers");
  // An empty resolver counts as "self" and does not mean "keep the old one", so clearing it is a
  // real change with an event whose Was is the old resolver.
  f.Resolver.clear();
  ASSERT_OK(rig.Put(f));
  EXPECT_EQ(rig.Stored(f.Key).Resolver, "self");
  EXPECT_EQ(rig.History().back().Was, "orvel-healers");
}

// The end is exclusive: derive keeps a silence only while now is before Until. One nanosecond
// short of the hour it stands, and at exactly one hour a settle removes it, with no new finding
// needed.
TEST(Derive, ASettleAtOrAfterTheUntilEndsTheSilence) {
  Rig rig;
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.Put(f));
  ASSERT_OK(rig.keeper.Silence(f.Key, 1h, "ops.alice", "maintenance"));
  rig.clock.Advance(1h - 1ns);
  f.Summary = "changed before the end";
  ASSERT_OK(rig.Put(f));
  EXPECT_TRUE(rig.Stored(f.Key).Silenced);
  rig.clock.Advance(1ns);
  ASSERT_OK(rig.keeper.Settle(f.Key));
  EXPECT_FALSE(rig.Stored(f.Key).Silenced);
  EXPECT_EQ(rig.Changes(), (std::vector<std::string>{"raised", "silenced", "silence-ended"}));
}

// Both sides of a transition start from this same condition, so whatever differs is what the case
// itself changed.
health::Condition base() {
  health::Condition c;
  c.Key = "module.web.node-1.data-quiet";
  c.Severity = "warning";
  c.Resolver = "self";
  c.Count = 1;
  return c;
}

TEST(Transitions, BetweenTwoConditions) {
  const health::Silence silence{At("2026-01-06T00:00:00Z"), "ops.alice", "night", At("2026-01-05T00:00:00Z")};
  const health::Action restart{"Restart", "node.restart", "", {}, ""};
  struct Case {
    const char* name;
    bool exists;
    // Edits both sides, as some cases need a particular earlier state, such as a silence that has
    // ended.
    std::function<void(health::Condition& was, health::Condition& next)> change;
    std::vector<std::tuple<std::string, std::string, std::string>> want;  // change, was, why
  };
  const std::vector<Case> cases = {
      {"new", false, [](auto&, auto&) {}, {{"raised", "", ""}}},
      {"new, counted twice", false, [](auto&, auto& n) { n.Count = 2; }, {{"reopened", "", ""}}},
      {"nothing", true, [](auto&, auto&) {}, {}},
      {"only the body",
       true,
       [](auto&, auto& n) {
         // Summary and evidence are outside what Transitions compares, so a change of the body
         // alone gives no event.
         n.Summary = "other";
         n.Evidence = {{}};
       },
       {}},
      {"severity", true, [](auto&, auto& n) { n.Severity = "urgent"; }, {{"severity", "warning", ""}}},
      {"resolver", true, [](auto&, auto& n) { n.Resolver = "operator"; }, {{"resolver", "self", ""}}},
      {"silenced", true, [&](auto&, auto& n) { n.Silenced = silence; }, {{"silenced", "", "night"}}},
      {"silence ended", true, [&](auto& w, auto&) { w.Silenced = silence; }, {{"silence-ended", "", ""}}},
      {"silence replaced",
       true,
       [&](auto& w, auto& n) {
         w.Silenced = silence;
         n.Silenced = silence;
         // Only the presence of a silence is compared, so replacing one running silence with
         // another gives no event even though its reason differs.
         n.Silenced->Why = "x";
       },
       {}},
      {"needs",
       true,
       [](auto& w, auto& n) {
         w.Needs = "a look";
         n.Needs = "a restart";
       },
       {{"words", "a look", ""}}},
      {"actions",
       true,
       [&](auto& w, auto& n) {
         // With equal needs, the differing actions alone must cause "words"; its Was still carries
         // the needs, not the old actions.
         w.Needs = "same";
         n.Needs = "same";
         n.Actions = {restart};
       },
       {{"words", "same", ""}}},
      {"all, in order",
       true,
       [&](auto&, auto& n) {
         // Changes everything at once to fix the order of events. The last one has an empty Was
         // because the base condition has no needs.
         n.Severity = "urgent";
         n.Resolver = "operator";
         n.Silenced = silence;
         n.Needs = "help";
       },
       {{"severity", "warning", ""}, {"resolver", "self", ""}, {"silenced", "", "night"}, {"words", "", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    health::Condition was = base(), next = base();
    c.change(was, next);
    std::vector<std::tuple<std::string, std::string, std::string>> got;
    for (const auto& e : Transitions(c.exists, was, next)) got.emplace_back(e.Change, e.Was, e.Why);
    EXPECT_EQ(got, c.want);
  }
}

TEST(Transitions, SameActionsAndSameBody) {
  const health::Action a{"Restart", "node.restart", "", {{"unit", "web"}}, ""};
  EXPECT_TRUE(SameActions({}, {}));
  EXPECT_TRUE(SameActions({a}, {a}));
  auto b = a;
  // Only a value inside the arguments differs, which shows that the comparison reaches into nested
  // fields.
  b.Arguments["unit"] = "api";
  EXPECT_FALSE(SameActions({a}, {b}));
  EXPECT_FALSE(SameActions({a}, {}));

  health::Condition x = base(), y = base();
  EXPECT_TRUE(SameBody(x, y));
  y.Evidence = {{At("2026-01-05T00:00:00Z"), "seen"}};
  EXPECT_FALSE(SameBody(x, y));
}

// Each variant differs from `t` in one field, so a failure points at the field whose comparison
// changed. The outcome must not matter, while a single nanosecond in At must.
TEST(Transitions, ContainsTriedComparesAtByAndWhatOnly) {
  const health::Tried t{At("2026-01-05T11:00:00Z"), "restart", "failed", "healer restarter"};
  auto outcome = t;
  outcome.Outcome = "worked";
  auto later = t;
  later.At += 1ns;
  auto other = t;
  other.By = "healer mover";
  auto what = t;
  what.What = "move";
  EXPECT_TRUE(ContainsTried({t}, outcome));
  EXPECT_FALSE(ContainsTried({t}, later));
  EXPECT_FALSE(ContainsTried({t}, other));
  EXPECT_FALSE(ContainsTried({t}, what));
  EXPECT_FALSE(ContainsTried({}, t));
}

}  // namespace
}  // namespace orvel::conditions

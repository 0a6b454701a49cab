// Resync and the end of carried kinds.
#include <gtest/gtest.h>

#include "modules/orvel-conditions/keeper/keeper_testing.h"
#include "sdk/base/testing/ok.h"

namespace orvel::conditions {
namespace {

using testing::MakeFinding;
using testing::Rig;
using Op = MemoryStore::Op;

// Repeats the text that resync.cpp keeps in its unnamed namespace. The two must match word for
// word, so change them together.
const std::string kCarriedWhy =
    "its kind ended with the controller, which was unassigned (issue 1126): no finding raises it again";

// Stores a condition as an earlier process left it, with no finding behind.
health::Condition leftOpen(Rig& rig, std::string_view id, std::string_view kind) {
  // Written straight to the store, past the keeper: no finding is taken in and no "raised" event
  // reaches the history. Create also requires that the key is not stored yet.
  health::Condition c;
  c.Key = health::Key("module", id, kind);
  c.Kind = std::string(kind);
  c.Subject = {"module", std::string(id), "", {}};
  c.Severity = "warning";
  c.Raised = testing::At("2026-01-01T00:00:00Z");
  c.Count = 1;
  c.Resolver = "self";
  EXPECT_OK(rig.store->Create(kConditionsState, c.Key, stdio::JsonText{health::EncodeCondition(c)}));
  return c;
}

TEST(Resync, WithNothingSettlesNothing) {
  Rig rig;
  Counted got = rig.keeper.Resync();
  EXPECT_EQ(got.count, 0u);
  EXPECT_OK(got.err);
}

TEST(Resync, ClearsWhatWentAndRaisesWhatIsNew) {
  Rig rig;
  // One key is known only from the store and the other only from a finding, so Resync has to join
  // both sources.
  auto stale = leftOpen(rig, "old.node-1", "data-quiet");
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  // A finding taken in while the store refused the write.
  rig.store->SetHook([](Op op, std::string_view state, std::string_view) {
    // Only the creation of conditions is refused. OnFinding keeps the finding before it settles,
    // so the failed Put still leaves it for Resync to raise.
    return op == Op::Create && state == kConditionsState ? Error::New("full") : Error();
  });
  EXPECT_TRUE(rig.Put(f));
  rig.store->SetHook(nullptr);

  Counted got = rig.keeper.Resync();
  EXPECT_EQ(got.count, 2u);
  EXPECT_OK(got.err);
  EXPECT_FALSE(rig.Has(stale.Key));
  EXPECT_TRUE(rig.Has(f.Key));
  // Keys settle in bytewise order, "module.old..." before "module.web...", so the clear is told
  // first.
  EXPECT_EQ(rig.Changes(), (std::vector<std::string>{"cleared", "raised"}));
}

TEST(Resync, LeavesOutTheFindingsOfABlindObserver) {
  Rig rig;
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  rig.store->SetHook([](Op op, std::string_view state, std::string_view) {
    return op == Op::Create && state == kConditionsState ? Error::New("full") : Error();
  });
  EXPECT_TRUE(rig.Put(f));
  rig.store->SetHook(nullptr);
  // A non-empty reason makes Resync pass over this observer's findings. The condition was never
  // stored either, so no key is left to settle and the count is 0.
  rig.keeper.Blind(f.Observer, "no responders");
  EXPECT_EQ(rig.keeper.Inputs()["blind"], (json::Value{{f.Observer, "no responders"}}));

  Counted got = rig.keeper.Resync();
  EXPECT_EQ(got.count, 0u);
  EXPECT_FALSE(rig.Has(f.Key));

  // An empty reason ends the blindness. The finding was kept all along, so it is raised without
  // being reported again.
  rig.keeper.Blind(f.Observer, "");
  EXPECT_TRUE(rig.keeper.Inputs()["blind"].empty());
  got = rig.keeper.Resync();
  EXPECT_EQ(got.count, 1u);
  EXPECT_TRUE(rig.Has(f.Key));
}

TEST(Resync, ReportsOpenFailingAndJoinsSettleFailures) {
  Rig rig;
  const Error down = Error::New("down");
  // Open lists the keys first. When that fails, Resync settles nothing and hands back the same
  // error unwrapped.
  rig.store->SetHook([&](Op op, std::string_view, std::string_view) { return op == Op::Keys ? down : Error(); });
  Counted got = rig.keeper.Resync();
  EXPECT_EQ(got.count, 0u);
  EXPECT_EQ(got.err, down);

  leftOpen(rig, "a.node-1", "data-quiet");
  leftOpen(rig, "b.node-1", "data-quiet");
  // Replaces the first hook. The clear still writes its null, then the delete fails with an error
  // other than ErrChanged, so Settle gives up at once instead of trying again.
  rig.store->SetHook([](Op op, std::string_view, std::string_view key) {
    return op == Op::Delete ? Error::New(fmt::format("cannot delete {}", key)) : Error();
  });
  got = rig.keeper.Resync();
  // Counts the keys taken up, not those settled well: both failed and it is still 2.
  EXPECT_EQ(got.count, 2u);
  EXPECT_EQ(got.err.text(), "cannot delete module.a.node-1.data-quiet; cannot delete module.b.node-1.data-quiet");
}

TEST(EndCarried, ClearsCarriedKindsNoFindingRaises) {
  Rig rig;
  // Three cases: a carried kind with no finding, a kind that is not carried, and a carried kind
  // that a finding still wants. Only the first may be cleared.
  auto lease = leftOpen(rig, "ctl.node-1", "lease-lost");
  auto silent = leftOpen(rig, "web.node-1", "silent");
  auto raised = MakeFinding("module", "ctl.node-2", "lease-lost");
  ASSERT_OK(rig.Put(raised));

  Counted got = rig.keeper.EndCarried();
  EXPECT_EQ(got.count, 1u);
  EXPECT_OK(got.err);
  EXPECT_FALSE(rig.Has(lease.Key));
  EXPECT_TRUE(rig.Has(silent.Key));
  EXPECT_TRUE(rig.Has(raised.Key));
  health::Event e = rig.History().back();
  EXPECT_EQ(e.Change, "cleared");
  EXPECT_EQ(e.Why, kCarriedWhy);
  // The event holds the condition as it was read before the null was written over it.
  EXPECT_EQ(e.Condition, lease);
}

TEST(EndCarried, FollowsTheKeepersOwnHomes) {
  Rig rig;
  // This table replaces the default one: "silent" is now carried, while "lease-lost" has no home
  // and is passed over.
  rig.keeper.Homes = HomeTable{{"silent", Home{"S1", true, "", true, false, ""}}};
  auto silent = leftOpen(rig, "web.node-1", "silent");
  auto lease = leftOpen(rig, "ctl.node-1", "lease-lost");
  EXPECT_EQ(rig.keeper.EndCarried().count, 1u);
  EXPECT_FALSE(rig.Has(silent.Key));
  EXPECT_TRUE(rig.Has(lease.Key));
}

TEST(EndCarried, NotesEachFailedClear) {
  Rig rig;
  leftOpen(rig, "a.node-1", "lease-lost");
  leftOpen(rig, "b.node-1", "call-hung");
  leftOpen(rig, "c.node-1", "facts-stale");
  rig.store->SetHook([](Op op, std::string_view, std::string_view key) {
    return op == Op::Delete && key != "module.b.node-1.call-hung" ? Error::New("refused") : Error();
  });
  Counted got = rig.keeper.EndCarried();
  // Unlike Resync, EndCarried counts only the clears that succeeded, here the one of b. Each
  // failure is wrapped with its key, and one failure does not stop the others.
  EXPECT_EQ(got.count, 1u);
  EXPECT_EQ(got.err.text(), "module.a.node-1.lease-lost: refused; module.c.node-1.facts-stale: refused");
}

}  // namespace
}  // namespace orvel::conditions

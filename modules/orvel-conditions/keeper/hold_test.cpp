// Delivery holds: which deliveries a finding concerns, holding a new
// condition back while its delivery moves, the "held" and "bounds" states,
// dropping and restoring holds, and the placement input.
#include <gtest/gtest.h>

#include "modules/orvel-conditions/keeper/keeper_testing.h"
#include "sdk/base/testing/ok.h"
#include "sdk/delivery/placement.h"

namespace orvel::conditions {
namespace {

using namespace std::chrono_literals;
using testing::At;
using testing::kFp1;
using testing::MakeFinding;
using testing::Rig;
using testing::WantOf;
using Op = MemoryStore::Op;

// A delivery in motion: wanted, and no have yet.
void moving(Rig& rig, std::string_view node, std::string_view modulePart) {
  // The module part goes into the key as given, so a dotted name must arrive escaped, as "a=2eb"
  // for "a.b". A failed assertion here leaves only this helper, and the calling test runs on
  // without its want.
  ASSERT_OK(rig.keeper.OnWant(fmt::format("want.{}.{}", node, modulePart), WantOf(kFp1), false));
}

TEST(Hold, AFindingAboutAMovingDeliveryIsHeldWithABound) {
  Rig rig;
  moving(rig, "node-1", "web");
  // The finding's id puts the module before the node, "web.node-1", while the delivery key built
  // from it runs the other way, "node-1.web".
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.Put(f));

  // A held finding leaves no trace among the conditions: neither a stored condition nor a history
  // entry, only the hold itself.
  EXPECT_FALSE(rig.Has(f.Key));
  EXPECT_TRUE(rig.History().empty());
  // The clock has not been advanced since the finding was put, so its present reading is also the
  // hold's beginning.
  const Held want{f.Key, "node-1", "web", rig.clock.Now(), kFp1};
  EXPECT_EQ(rig.keeper.Holds(), std::vector<Held>{want});
  // Comparing the whole text pins the order of the members and the form of the instant, which a
  // restored hold has to be read back from.
  EXPECT_EQ(rig.store->Value(kHeldState, f.Key),
            R"({"key":"module.web.node-1.data-quiet","node":"node-1","module":"web","since":"2026-01-05T12:00:00Z",)"
            R"("version":")" +
                kFp1 + R"("})");
  // The rig sets no bound, so the keeper falls back to the default: 15 minutes, written as 15 * 60
  // = 900 whole seconds.
  EXPECT_EQ(rig.store->Value(kBoundsState, "node-1.web"),
            R"({"node":"node-1","module":"web","version":")" + kFp1 + R"(","bound-seconds":900})");
  EXPECT_EQ(rig.store->TTL(kBoundsState, "node-1.web"), Nanos(15min));
  EXPECT_EQ(rig.Lines(), std::vector<std::string>{"held " + f.Key + " while web is delivered on node-1 (version " +
                                                  kFp1 + "), at most 15m0s"});
}

TEST(Hold, TheKeepersBoundIsUsedWhenSet) {
  Rig rig;
  // A bound above zero replaces the default; zero or less would fall back to 15 minutes.
  rig.keeper.Bound = 90s;
  moving(rig, "node-1", "web");
  ASSERT_OK(rig.Put(MakeFinding("module", "web.node-1", "data-quiet")));
  EXPECT_EQ(rig.store->TTL(kBoundsState, "node-1.web"), Nanos(90s));
  // The closing brace is part of the searched text: without it the default's 900 would also match,
  // since it begins with 90.
  EXPECT_NE(rig.store->Value(kBoundsState, "node-1.web")->find(R"("bound-seconds":90})"), std::string::npos);
}

// Holds are keyed by condition and bounds by delivery. The two findings differ in kind and so have
// two held records, but both lead to the bounds key "node-1.web", which exists once.
TEST(Hold, ASecondFindingOfTheDeliveryHasItsOwnHoldAndTheFirstBound) {
  Rig rig;
  moving(rig, "node-1", "web");
  auto first = MakeFinding("module", "web.node-1", "data-quiet");
  auto second = MakeFinding("module", "web.node-1", "data-shrank");
  ASSERT_OK(rig.Put(first));
  rig.clock.Advance(1min);
  ASSERT_OK(rig.Put(second));

  EXPECT_EQ(rig.store->Values(kHeldState).size(), 2u);
  EXPECT_EQ(rig.store->Values(kBoundsState).size(), 1u);
  EXPECT_EQ(rig.Lines().size(), 2u);
  EXPECT_TRUE(rig.store->Values(kConditionsState).empty());
}

TEST(Hold, SettlingAgainWhileHeldKeepsTheHoldAndItsSince) {
  Rig rig;
  moving(rig, "node-1", "web");
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  const Instant since = rig.clock.Now();
  ASSERT_OK(rig.Put(f));
  // The count is taken after the first hold is written, so the later comparison shows that
  // settling again writes nothing to the store at all.
  const std::size_t writes = rig.store->Writes().size();
  rig.clock.Advance(5min);
  // The summary makes the second finding differ from the first, yet a hold carries no summary, so
  // there is nothing in its record to renew.
  f.Summary = "quieter";
  ASSERT_OK(rig.Put(f));

  EXPECT_EQ(rig.store->Writes().size(), writes);
  ASSERT_EQ(rig.keeper.Holds().size(), 1u);
  // The hold still begins at the first put, five minutes before the clock's present reading. If
  // each settling renewed it, a finding that keeps changing would look freshly held.
  EXPECT_EQ(rig.keeper.Holds()[0].Since, since);
  EXPECT_EQ(rig.Lines().size(), 1u);
}

TEST(Hold, TheFindingGoingDropsTheHoldAndRaisesNothing) {
  Rig rig;
  moving(rig, "node-1", "web");
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.Put(f));
  ASSERT_OK(rig.Withdraw(f));

  EXPECT_TRUE(rig.keeper.Holds().empty());
  // The hold must go from the store as well as from memory, or a later restore from the "held"
  // state could bring it back.
  EXPECT_TRUE(rig.store->Values(kHeldState).empty());
  EXPECT_TRUE(rig.store->Values(kConditionsState).empty());
  // The condition was never raised, so its going is not recorded as a clearing either.
  EXPECT_TRUE(rig.History().empty());
  EXPECT_EQ(rig.Lines().back(), "dropped " + f.Key +
                                    ", held while web was delivered on node-1: its finding went while its module was "
                                    "delivered");
}

TEST(Hold, NoHoldForAStoredConditionAFailedDeliveryOrNoWant) {
  {
    // The order of the calls is the point: the condition is stored first and the want comes after.
    // A condition already raised is not taken back into a hold, and its updates still reach the
    // store, as the changed severity shows.
    Rig rig;  // stored before the delivery began
    auto f = MakeFinding("module", "web.node-1", "data-quiet");
    ASSERT_OK(rig.Put(f));
    moving(rig, "node-1", "web");
    f.Severity = "urgent";
    ASSERT_OK(rig.Put(f));
    EXPECT_EQ(rig.Stored(f.Key).Severity, "urgent");
    EXPECT_TRUE(rig.keeper.Holds().empty());
  }
  {
    // The have carries the wanted fingerprint, but its failed state means that waiting longer
    // would not help, so the finding is raised at once.
    Rig rig;  // the node reports the delivery failed
    moving(rig, "node-1", "web");
    ASSERT_OK(rig.keeper.OnHave("node-1.web", testing::HaveOf(kFp1, "failed", "failed"), false));
    auto f = MakeFinding("module", "web.node-1", "data-quiet");
    ASSERT_OK(rig.Put(f));
    EXPECT_TRUE(rig.Has(f.Key));
  }
  {
    // With no want there is no delivery in motion to wait for, although the finding names both a
    // module and a node.
    Rig rig;  // nothing wanted
    auto f = MakeFinding("module", "web.node-1", "data-quiet");
    ASSERT_OK(rig.Put(f));
    EXPECT_TRUE(rig.Has(f.Key));
  }
}

TEST(Hold, TheDeliveriesAFindingConcerns) {
  struct Case {
    const char* name;
    std::string scope, id, machine, source, kind;
    // Each case sets wants only for the listed deliveries, so the hold shows which of the
    // finding's candidates was chosen. Cases that expect no hold still have a want, which proves
    // that the finding is not tied to it.
    std::vector<std::string> wantKeys;  // deliveries in motion
    std::string node, module;           // the hold; empty for none
  };
  // Seat and module ids end in the node: "app.web.node-1" gives node-1 and app.web. A provider id
  // starts with module and node, and "extra" is left out. An id of one part names no node and
  // yields no delivery. For the controller cases the node appears nowhere in the finding; it comes
  // from the controller's own want.
  const std::vector<Case> cases = {
      {"seat with its holder", "seat", "bus.node-1", "", "D13", "stalled", {"want.node-1.nats"}, "node-1", "nats"},
      {"seat without a holder", "seat", "queue.node-1", "", "D13", "stalled", {"want.node-1.queue"}, "node-1", "queue"},
      {"seat with a dotted name", "seat", "a.b.node-1", "", "D13", "stalled", {"want.node-1.a=2eb"}, "node-1", "a.b"},
      {"seat of one part", "seat", "bus", "", "D13", "stalled", {"want.bus.bus"}, "", ""},
      {"module", "module", "app.web.node-1", "", "D13", "x", {"want.node-1.app=2eweb"}, "node-1", "app.web"},
      {"module of one part", "module", "web", "", "D13", "x", {"want.web.web"}, "", ""},
      {"provider", "provider", "minio.node-2.extra", "", "S8", "x", {"want.node-2.minio"}, "node-2", "minio"},
      {"machine from S11", "machine", "m1", "m9", "S11", "x", {"want.m9.node-tools"}, "m9", "node-tools"},
      {"machine, tools silent", "machine", "m2", "", "S1", "tools-silent", {"want.m2.node-tools"}, "m2", "node-tools"},
      {"machine, another source", "machine", "m1", "m1", "S9", "x", {"want.m1.node-tools"}, "", ""},
      {"controller source",
       "bus",
       "stream",
       "",
       "S4",
       "x",
       {"want.node-9.orvel-controller"},
       "node-9",
       "orvel-controller"},
      {"controller core",
       "core",
       "controller-lease",
       "",
       "D13",
       "x",
       {"want.node-3.orvel-controller"},
       "node-3",
       "orvel-controller"},
      {"other core", "core", "bus", "", "D13", "x", {"want.node-3.orvel-controller"}, "", ""},
      {"the subject's machine", "module", "web.node-1", "m7", "D13", "x", {"want.m7.node-tools"}, "m7", "node-tools"},
      {"first in motion wins",
       "module",
       "web.node-1",
       "m7",
       "D13",
       "x",
       {"want.m7.node-tools", "want.node-1.web"},
       "node-1",
       "web"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // Every case gets the same placement, in which nats holds the seat "bus" on node-1. That is
    // why "bus.node-1" leads to nats, while "queue.node-1", with no holder listed, keeps its own
    // name.
    rig.keeper.OnPlacement(
        "placement.node-1",
        R"({"v":1,"node":"node-1","modules":[{"module":"nats"}],"holds":[{"claim":"bus","module":"nats"}]})", false);
    // The last case sets the want for m7's node-tools before the one for web, and web is still
    // chosen: the order of preference comes from the finding, not from the order in which wants
    // arrive.
    for (const std::string& key : c.wantKeys) ASSERT_OK(rig.keeper.OnWant(key, WantOf(kFp1), false));
    auto f = MakeFinding(c.scope, c.id, c.kind);
    f.Subject.Machine = c.machine;
    f.Source = c.source;
    ASSERT_OK(rig.Put(f));
    auto holds = rig.keeper.Holds();
    // An empty node stands for no hold, and then the condition must have been raised; otherwise
    // the finding would have been lost without a trace.
    if (c.node.empty()) {
      EXPECT_TRUE(holds.empty());
      EXPECT_TRUE(rig.Has(f.Key));
    } else {
      ASSERT_EQ(holds.size(), 1u);
      EXPECT_EQ(holds[0].Node, c.node);
      EXPECT_EQ(holds[0].Module, c.module);
      EXPECT_FALSE(rig.Has(f.Key));
    }
  }
}

TEST(Hold, FailingToKeepTheHoldFailsTheSettleAndIsTriedAgain) {
  struct Case {
    const char* name;
    Op op;
    std::string_view state;
    std::string message;
  };
  // Keeping a hold takes two writes, one to each state. Each case fails one of them and expects an
  // error that names the step and ends with the store's own text.
  const std::vector<Case> cases = {
      {"held", Op::Create, kHeldState, "keeping module.web.node-1.data-quiet held: store down"},
      {"bound", Op::CreateTTL, kBoundsState, "starting the bound of web's delivery on node-1: store down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    moving(rig, "node-1", "web");
    const Error down = Error::New("store down");
    int failures = 1;
    rig.store->SetHook([&](Op op, std::string_view state, std::string_view) {
      // The counter is reached only when the operation and state match, so unrelated writes do not
      // use it up. The first match sees 1 > 0 and fails; the retry sees 0 > 0 and goes through.
      return op == c.op && state == c.state && failures-- > 0 ? down : Error();
    });
    auto f = MakeFinding("module", "web.node-1", "data-quiet");
    Error err = rig.Put(f);
    EXPECT_EQ(err.text(), c.message);
    // The keeper adds its own words but keeps the cause, so a caller can still recognise the
    // store's error beneath them.
    EXPECT_TRUE(is(err, down));
    // Whichever of the two writes fails, no hold is listed; one listed too early would hide that a
    // record is missing.
    EXPECT_TRUE(rig.keeper.Holds().empty());

    // Only the key is passed, so the keeper must have remembered the finding from the put that
    // failed.
    ASSERT_OK(rig.keeper.Settle(f.Key));
    EXPECT_EQ(rig.keeper.Holds().size(), 1u);
    EXPECT_TRUE(rig.store->Value(kHeldState, f.Key));
    EXPECT_TRUE(rig.store->Value(kBoundsState, "node-1.web"));
    EXPECT_FALSE(rig.Has(f.Key));
  }
}

TEST(Hold, AHoldWhoseRecordCannotBeRemovedIsStillDropped) {
  Rig rig;
  moving(rig, "node-1", "web");
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.Put(f));
  // This hook fails every removal from "held", not just the first, so the hold has to be dropped
  // without its record ever being deleted.
  rig.store->SetHook([](Op op, std::string_view state, std::string_view) {
    return op == Op::Delete && state == kHeldState ? Error::New("gone away") : Error();
  });
  // Unlike a failed start of a hold, a failed removal is only logged: the withdrawal itself
  // succeeds.
  ASSERT_OK(rig.Withdraw(f));
  EXPECT_TRUE(rig.keeper.Holds().empty());
  auto lines = rig.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "the held " + f.Key + " could not be removed from held: gone away");
}

TEST(Hold, RestoredHoldsAreListedByKeyAndUnreadableOnesPassedOver) {
  Rig rig;
  const Held b{"module.b.node-1.x", "node-1", "b", At("2026-01-05T11:00:00Z"), kFp1};
  // This hold is restored second and began later than the other, yet it is expected first, so the
  // listing follows the key alone. Its half second also has to survive the reading.
  const Held a{"module.a.node-1.x", "node-1", "a", At("2026-01-05T11:30:00.5Z"), kFp1};
  rig.keeper.RestoreHeld(b.Key, EncodeHeld(b));
  rig.keeper.RestoreHeld(a.Key, EncodeHeld(a));
  // The two bad records fail at different points: this one is JSON with an unreadable instant, the
  // next is not JSON at all. Neither leaves a hold or a log line.
  rig.keeper.RestoreHeld("module.c.node-1.x", R"({"since":"yesterday"})");
  rig.keeper.RestoreHeld("module.d.node-1.x", "not json");
  EXPECT_EQ(rig.keeper.Holds(), (std::vector<Held>{a, b}));
  EXPECT_TRUE(rig.Lines().empty());
}

TEST(Hold, APlacementNamesEachSeatsHolderUntilItChanges) {
  Rig rig;
  delivery::PlacedModule nats;
  // This copy has to describe the same module as the "node-1.nats" text below, because its digest
  // goes into the node key, which must agree with the module key for the placement to be whole.
  nats.Module = "nats";
  rig.keeper.OnPlacement("node-1.nats", R"({"v":1,"node":"node-1","placed":{"module":"nats"}})", false);
  rig.keeper.OnPlacement("node-1.node",
                         R"({"v":1,"node":"node-1","modules":[{"module":"nats","digest":")" + nats.Digest() +
                             R"("}],"holds":[{"claim":"bus","module":"nats"}]})",
                         false);
  // The message is evaluated only when the assertion fails, and then there is a first line to
  // index.
  ASSERT_TRUE(rig.Lines().empty()) << rig.Lines()[0];
  ASSERT_OK(rig.keeper.OnWant("want.node-1.nats", WantOf(kFp1), false));
  // Both possible answers, nats and bus, are in motion, so the hold's module tells which one the
  // seat led to. Without this want the last step would raise the condition instead of holding it.
  ASSERT_OK(rig.keeper.OnWant("want.node-1.bus", WantOf(kFp1), false));

  // Each call must use a new kind: that makes a new key, and so a fresh choice of delivery instead
  // of a hold that already exists. An empty result means that nothing was held.
  auto heldFor = [&](std::string_view kind) {
    auto f = MakeFinding("seat", "bus.node-1", kind);
    EXPECT_OK(rig.Put(f));
    for (const Held& h : rig.keeper.Holds()) {
      if (h.Key == f.Key) return h.Module;
    }
    return std::string();
  };
  EXPECT_EQ(heldFor("one"), "nats");

  // A node key naming a module placement no module key holds: the holders
  // stay as last assembled whole.
  rig.keeper.OnPlacement("node-1.node",
                         R"({"v":1,"node":"node-1","modules":[{"module":"other","digest":"ffffffffffffffff"}],)"
                         R"("holds":[{"claim":"bus","module":"other"}]})",
                         false);
  // The first line is the hold made for "one"; the second is the complaint about the placement.
  ASSERT_EQ(rig.Lines().size(), 2u);
  const std::string prefix =
      "the placement of node-1 is not readable as it stands, so its seats' holders are kept as last read: delivery: ";
  // Only the beginning is compared, because the rest of the text comes from the delivery library.
  EXPECT_EQ(rig.Lines()[1].substr(0, prefix.size()), prefix) << rig.Lines()[1];
  EXPECT_EQ(heldFor("two"), "nats");

  // With the placement gone the seat's own name stands in.
  rig.keeper.OnPlacement("node-1.node", "", true);
  // Both keys have to go, since the placement was assembled from the node key and the module key
  // together.
  rig.keeper.OnPlacement("node-1.nats", "", true);
  EXPECT_EQ(heldFor("three"), "bus");
}

TEST(Hold, PlainFunctions) {
  EXPECT_EQ(SplitNodeModule("node-1.app.web"), (std::pair<std::string, std::string>{"node-1", "app.web"}));
  EXPECT_EQ(SplitNodeModule("node-1"), (std::pair<std::string, std::string>{"node-1", ""}));
  EXPECT_EQ(BoundKey("node-1", "app.web"), "node-1.app.web");
  EXPECT_EQ(ShortFingerprint("src2:0123456789abcdef"), "0123456789ab");
  // Only the first ":" cuts, so later ones stay in the shown text.
  EXPECT_EQ(ShortFingerprint("a:b:cdef"), "b:cdef");
  EXPECT_EQ(ShortFingerprint("plain"), "plain");
  EXPECT_EQ(ShortFingerprint(""), "");

  const Held h{"k", "n", "m", At("2026-01-05T11:00:00.123Z"), "v"};
  auto back = DecodeHeld(EncodeHeld(h));
  ASSERT_OK(back);
  EXPECT_EQ(*back, h);
  // Member names are matched without regard to case, so "KEY" fills Key.
  auto upper = DecodeHeld(R"({"KEY":"k","Node":"n","unknown":1})");
  ASSERT_OK(upper);
  EXPECT_EQ(upper->Key, "k");
  EXPECT_EQ(upper->Node, "n");
  // A missing member is left empty, but one of the wrong type is an error.
  EXPECT_FALSE(DecodeHeld(R"({"key":5})"));
  // A hold's "since" is read in the one form it is written in.
  auto loose = DecodeHeld(R"({"key":"k","since":"2026-01-05T10:00:00+24:00"})");
  ASSERT_FALSE(loose);
  EXPECT_EQ(loose.error().text(),
            "json: the member \"since\": json: the text \"2026-01-05T10:00:00+24:00\" is not "
            "an RFC 3339 instant this reader holds");
}

}  // namespace
}  // namespace orvel::conditions

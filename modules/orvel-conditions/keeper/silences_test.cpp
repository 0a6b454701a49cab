// Silences: their checks, the compare-and-set write into the stored
// condition, the event told, and how they end.
#include <gtest/gtest.h>

#include "modules/orvel-conditions/keeper/keeper_testing.h"
#include "sdk/base/testing/ok.h"

namespace orvel::conditions {
namespace {

using namespace std::chrono_literals;
using testing::MakeFinding;
using testing::Rig;
using Op = MemoryStore::Op;

// Starts a test with one warning already raised, so there is an open condition to silence and one
// raised event in history. The tests call Silence, then compare what it returns with the stored
// condition and the events told. Store hooks make a read or write fail or lose its race, and the
// last test moves the clock past the end of a silence.
struct OpenRig : Rig {
  health::Finding f = MakeFinding("module", "web.node-1", "data-quiet");
  OpenRig() { EXPECT_OK(Put(f)); }
};

TEST(Silence, SetsTheSilenceAndTellsWhyAndWho) {
  OpenRig rig;
  // Moves the clock off the time of the raise, so the checks against now cannot pass with the
  // older time.
  rig.clock.Advance(1min);
  auto silenced = rig.keeper.Silence(rig.f.Key, 2h, "node-1.ops", "planned work");
  ASSERT_OK(silenced);
  const Instant now = rig.clock.Now();
  const health::Silence want{now + 2h, "node-1.ops", "planned work", now};
  EXPECT_EQ(silenced->Silenced, want);
  EXPECT_EQ(rig.Stored(rig.f.Key), *silenced);

  health::Event e = rig.History().back();
  EXPECT_EQ(e.Change, "silenced");
  EXPECT_EQ(e.Name, "condition-changed");
  EXPECT_EQ(e.Why, "planned work (node-1.ops)");
  EXPECT_EQ(e.At, now);
  EXPECT_EQ(e.Show, "orvel-conditions.conditions key=" + rig.f.Key);
  EXPECT_EQ(e.Condition, *silenced);
  EXPECT_EQ(rig.Said().back(), e);

  // A new silence replaces it and is told again.
  ASSERT_OK(rig.keeper.Silence(rig.f.Key, 1h, "node-1.ops", "shorter"));
  EXPECT_EQ(rig.Stored(rig.f.Key).Silenced->Why, "shorter");
  EXPECT_EQ(rig.Changes(), (std::vector<std::string>{"raised", "silenced", "silenced"}));
}

TEST(Silence, RefusesWhatIsNoSilence) {
  struct Case {
    Nanos span;
    std::string why;
    std::string message;  // empty: accepted
  };
  // The limit itself, 168h, is accepted and 169h is not. The last row breaks both rules and gets
  // the message about the reason, because that is checked first.
  const std::vector<Case> cases = {
      {168h, "ok", ""},
      {169h, "ok", "a silence lasts more than nothing and at most 168h0m0s, not 169h0m0s"},
      {0s, "ok", "a silence lasts more than nothing and at most 168h0m0s, not 0s"},
      {-5s, "ok", "a silence lasts more than nothing and at most 168h0m0s, not -5s"},
      {1h, " \t", "a silence says why"},
      {0s, "", "a silence says why"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    OpenRig rig;
    const std::size_t writes = rig.store->Writes().size();
    auto got = rig.keeper.Silence(rig.f.Key, c.span, "ops", c.why);
    if (c.message.empty()) {
      EXPECT_OK(got);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.message);
      EXPECT_EQ(rig.store->Writes().size(), writes);
    }
  }
}

TEST(Silence, NeedsAnOpenCondition) {
  Rig rig;
  // One key was never stored and the other holds the null of an unfinished clear; both get the
  // same refusal.
  ASSERT_OK(rig.store->Create(kConditionsState, "module.gone.x", stdio::JsonText{"null"}));
  for (std::string_view key : {"module.none.x", "module.gone.x"}) {
    auto got = rig.keeper.Silence(key, 1h, "ops", "why");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), fmt::format("no condition {} is open", key));
  }
  EXPECT_TRUE(rig.History().empty());
}

TEST(Silence, ReadDecodeAndWriteErrorsComeBackUnchanged) {
  const Error down = Error::New("down");
  for (Op failing : {Op::Get, Op::Update}) {
    OpenRig rig;
    // This error is not a lost race, so Silence must hand it back as it is instead of trying
    // again.
    rig.store->SetHook([&](Op op, std::string_view, std::string_view) { return op == failing ? down : Error(); });
    auto got = rig.keeper.Silence(rig.f.Key, 1h, "ops", "why");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), down);
    EXPECT_FALSE(rig.Stored(rig.f.Key).Silenced);
  }
  Rig rig;
  ASSERT_OK(rig.store->Create(kConditionsState, "module.bad.x", stdio::JsonText{R"({"count":"x"})"}));
  auto got = rig.keeper.Silence("module.bad.x", 1h, "ops", "why");
  ASSERT_FALSE(got);
  // The decode error starts with its own words, without the key that a settle puts in front.
  EXPECT_EQ(got.error().text().substr(0, 6), "json: ");
}

TEST(Silence, RetriesALostWriteAndGivesUpAfterEight) {
  for (int losses : {1, 8}) {
    SCOPED_TRACE(losses);
    OpenRig rig;
    int left = losses;
    rig.store->SetHook([&](Op op, std::string_view state, std::string_view key) {
      // The operation is tested first, so left goes down only at updates. With 1 loss the second
      // try finds left at 0 and succeeds; with 8 the tries run out. Storing the same text again
      // moves the revision, which is enough to make a try fail.
      if (op != Op::Update || left-- <= 0) return Error();
      auto got = rig.store->Get(state, key);
      EXPECT_OK(rig.store->Update(state, key, stdio::JsonText{(*got)->Value}, (*got)->Revision));
      return Error();
    });
    auto got = rig.keeper.Silence(rig.f.Key, 1h, "ops", "why");
    if (losses < 8) {
      ASSERT_OK(got);
      EXPECT_TRUE(rig.Stored(rig.f.Key).Silenced);
      EXPECT_EQ(rig.Changes(), (std::vector<std::string>{"raised", "silenced"}));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), "the condition " + rig.f.Key + " kept moving under the silence");
      EXPECT_FALSE(rig.Stored(rig.f.Key).Silenced);
      EXPECT_EQ(rig.Changes(), std::vector<std::string>{"raised"});
    }
  }
}

TEST(Silence, APassedSilenceStaysUntilTheNextSettle) {
  OpenRig rig;
  ASSERT_OK(rig.keeper.Silence(rig.f.Key, 1h, "ops", "why"));
  rig.clock.Advance(3h);
  auto open = rig.keeper.Open();
  ASSERT_OK(open);
  ASSERT_EQ(open->size(), 1u);
  // The silence ran out two hours ago, but Open only reads and shows the condition as stored. The
  // settle below is what drops the silence and tells that it ended.
  EXPECT_TRUE(open->front().Silenced);
  ASSERT_OK(rig.keeper.Settle(rig.f.Key));
  EXPECT_FALSE(rig.Stored(rig.f.Key).Silenced);
  EXPECT_EQ(rig.Changes().back(), "silence-ended");
}

}  // namespace
}  // namespace orvel::conditions

// What refused writes leave owed: each failed settle settled again after a
// back-off that doubles up to its bound, until it succeeds; holds and their
// records never apart; a clear whose delete was refused told once its null
// is gone; a refused history entry written again.
#include <gtest/gtest.h>

#include "modules/orvel-conditions/keeper/keeper_testing.h"
#include "sdk/base/testing/ok.h"

namespace orvel::conditions {
namespace {

using namespace std::chrono_literals;
using testing::kFp1;
using testing::kFp2;
using testing::MakeFinding;
using testing::Rig;
using testing::WantOf;
using Op = MemoryStore::Op;

// Refuses `op` on `state` for the next `count` times (every time when
// negative); counts each refusal in `refused`.
void refuse(Rig& rig, Op op, std::string_view state, int count, int* refused = nullptr) {
  auto left = std::make_shared<int>(count);
  rig.store->SetHook([=](Op o, std::string_view s, std::string_view) {
    if (o != op || s != state || *left == 0) return Error();
    if (*left > 0) --*left;
    if (refused) ++*refused;
    return Error::New(std::string(state) + " is full");
  });
}

// A delivery of web on node-1 in motion: wanted, and no have yet.
void moving(Rig& rig) { ASSERT_OK(rig.keeper.OnWant("want.node-1.web", WantOf(kFp1), false)); }

TEST(Owed, AFailedSettleIsTriedAgainAfterAWaitThatDoublesUpToItsBound) {
  Rig rig;
  const Instant start = rig.clock.Now();
  int refused = 0;
  refuse(rig, Op::Create, kConditionsState, 6, &refused);
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  EXPECT_EQ(rig.Put(f).text(), "conditions is full");
  EXPECT_EQ(rig.keeper.Owed(), std::vector<std::string>{f.Key});

  // Nothing is tried before its wait is over.
  rig.clock.Advance(499ms);
  EXPECT_EQ(rig.keeper.RetryDue(), start + 500ms);
  EXPECT_EQ(refused, 1);

  std::vector<Nanos> waits;
  Instant at = start + 500ms;
  while (refused < 7) {
    rig.clock.Set(at);
    auto next = rig.keeper.RetryDue();
    if (!next) break;
    waits.push_back(*next - at);
    at = *next;
  }
  EXPECT_EQ(waits, (std::vector<Nanos>{1s, 2s, 4s, 4s, 4s}));
  EXPECT_EQ(refused, 6);
  EXPECT_TRUE(rig.keeper.Owed().empty());
  EXPECT_EQ(rig.Changes(), std::vector<std::string>{"raised"});
  EXPECT_EQ(rig.Said().size(), 1u);
  // The first failure is its caller's to write; retries failing the same
  // way write nothing more.
  EXPECT_TRUE(rig.Lines().empty());
}

TEST(Owed, ARetryFailingAnotherWayWritesOneLine) {
  Rig rig;
  refuse(rig, Op::Create, kConditionsState, 1);
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  EXPECT_TRUE(rig.Put(f));
  const Error down = Error::New("the bus is down");
  rig.store->SetHook([&](Op op, std::string_view, std::string_view) { return op == Op::Get ? down : Error(); });
  for (int i = 0; i < 3; ++i) {
    rig.clock.Advance(4s);
    rig.keeper.RetryDue();
  }
  EXPECT_EQ(rig.Lines(), std::vector<std::string>{"the settle of " + f.Key +
                                                  " is tried again until it succeeds: reading the keepers' record of " +
                                                  f.Key + ": the bus is down"});
  rig.store->SetHook(nullptr);
  rig.clock.Advance(4s);
  EXPECT_FALSE(rig.keeper.RetryDue());
  EXPECT_EQ(rig.Changes(), std::vector<std::string>{"raised"});
}

TEST(Owed, TheBackoffIsTheKeepersWhenSet) {
  Rig rig;
  rig.keeper.Again = Backoff{100ms, 250ms};
  const Instant start = rig.clock.Now();
  refuse(rig, Op::Update, kConditionsState, -1);
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.Put(f));
  EXPECT_TRUE(rig.Withdraw(f));
  std::vector<Instant> due;
  for (int i = 0; i < 4; ++i) {
    auto next = rig.keeper.RetryDue();
    ASSERT_TRUE(next);
    due.push_back(*next);
    rig.clock.Set(*next);
  }
  EXPECT_EQ(due, (std::vector<Instant>{start + 100ms, start + 300ms, start + 550ms, start + 800ms}));
}

// A settle that succeeds by another road (the finding changed, a resync)
// pays what was owed.
TEST(Owed, ASettleThatSucceedsMeanwhileLeavesNothingOwed) {
  Rig rig;
  refuse(rig, Op::Create, kConditionsState, 1);
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  EXPECT_TRUE(rig.Put(f));
  f.Severity = "urgent";
  ASSERT_OK(rig.Put(f));
  EXPECT_TRUE(rig.keeper.Owed().empty());
  rig.clock.Advance(1min);
  EXPECT_FALSE(rig.keeper.RetryDue());
  EXPECT_EQ(rig.Changes(), std::vector<std::string>{"raised"});
  EXPECT_EQ(rig.Stored(f.Key).Severity, "urgent");
}

// Each write of a clear refused until the retry: the condition is cleared,
// and told so, exactly once: as soon as a settle finds the null the clear
// wrote (no condition is open then), or once the null is written.
TEST(Owed, AClearRefusedAtEitherWriteIsCompletedAndToldOnce) {
  struct Case {
    const char* name;
    Op op;
    int untoldRetries;  // retries before the clear is told
  };
  for (const Case& c : {Case{"the null", Op::Update, 3}, Case{"the delete", Op::Delete, 0}}) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto f = MakeFinding("module", "web.node-1", "data-quiet");
    ASSERT_OK(rig.Put(f));
    refuse(rig, c.op, kConditionsState, 3);
    EXPECT_EQ(rig.Withdraw(f).text(), "conditions is full");
    EXPECT_EQ(rig.Changes(), std::vector<std::string>{"raised"});
    for (int i = 0; i < 3; ++i) {
      rig.clock.Advance(4s);
      rig.keeper.RetryDue();
      const std::vector<std::string> told = i + 1 < c.untoldRetries ? std::vector<std::string>{"raised"}
                                                                     : std::vector<std::string>{"raised", "cleared"};
      EXPECT_EQ(rig.Changes(), told);
    }
    EXPECT_FALSE(rig.Has(f.Key));
    EXPECT_TRUE(rig.keeper.Owed().empty());
    EXPECT_EQ(rig.Changes(), (std::vector<std::string>{"raised", "cleared"}));
    ASSERT_EQ(rig.Said().size(), 2u);
    EXPECT_EQ(rig.Said()[1].Why, "its finding went");
    EXPECT_EQ(rig.Said()[1].Condition, rig.History()[0].Condition);

    // The clear is remembered: back within ten minutes, it reopens.
    rig.clock.Advance(5min);
    ASSERT_OK(rig.Put(f));
    EXPECT_EQ(rig.Stored(f.Key).Count, 2);
    EXPECT_EQ(rig.Changes(), (std::vector<std::string>{"raised", "cleared", "reopened"}));
  }
}

TEST(Owed, AFindingBackOverTheNullOfARefusedDeleteReopensAfterTheClearIsTold) {
  Rig rig;
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.Put(f));
  refuse(rig, Op::Delete, kConditionsState, 1);
  const Instant cleared = rig.clock.Now();
  EXPECT_TRUE(rig.Withdraw(f));
  EXPECT_EQ(rig.store->Value(kConditionsState, f.Key), "null");

  rig.clock.Advance(1s);
  ASSERT_OK(rig.Put(f));
  health::Condition c = rig.Stored(f.Key);
  EXPECT_EQ(c.Count, 2);
  ASSERT_EQ(c.Gaps.size(), 1u);
  EXPECT_EQ(c.Gaps[0].Cleared, cleared);
  EXPECT_EQ(rig.Changes(), (std::vector<std::string>{"raised", "cleared", "reopened"}));
  EXPECT_EQ(rig.History()[1].At, cleared);
  EXPECT_TRUE(rig.keeper.Owed().empty());
  rig.clock.Advance(1min);
  EXPECT_FALSE(rig.keeper.RetryDue());
  EXPECT_EQ(rig.Said().size(), 3u);
}

// The hold's own writes: the condition is held with its record and bound
// once the refusals end, or raised when its delivery ended meanwhile, and
// no record ever stands without its hold.
TEST(Owed, ARefusedHoldIsKeptOrRaisedOnceTheRefusalsEnd) {
  struct Case {
    const char* name;
    Op op;
    std::string_view state;
    bool ends;  // the delivery ends while the write is refused
  };
  const Case cases[] = {
      {"the held record, the delivery still moving", Op::Create, kHeldState, false},
      {"the held record, the delivery ending", Op::Create, kHeldState, true},
      {"the bound, the delivery still moving", Op::CreateTTL, kBoundsState, false},
      {"the bound, the delivery ending", Op::CreateTTL, kBoundsState, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    moving(rig);
    refuse(rig, c.op, c.state, 2);
    auto f = MakeFinding("module", "web.node-1", "data-quiet");
    EXPECT_TRUE(rig.Put(f));
    EXPECT_TRUE(rig.keeper.Holds().empty());
    EXPECT_FALSE(rig.store->Value(kHeldState, f.Key));
    EXPECT_FALSE(rig.Has(f.Key));
    if (c.ends) {
      ASSERT_OK(rig.keeper.OnHave("node-1.web", testing::HaveOf(kFp1, "running"), false));
    }
    for (int i = 0; i < 2; ++i) {
      rig.clock.Advance(4s);
      rig.keeper.RetryDue();
      if (i == 0) {
        EXPECT_FALSE(rig.store->Value(kHeldState, f.Key)) << "a record without its hold";
      }
    }
    EXPECT_TRUE(rig.keeper.Owed().empty());
    if (c.ends) {
      EXPECT_TRUE(rig.keeper.Holds().empty());
      EXPECT_FALSE(rig.store->Value(kHeldState, f.Key));
      EXPECT_EQ(rig.Changes(), std::vector<std::string>{"raised"});
      continue;
    }
    EXPECT_EQ(rig.keeper.Holds().size(), 1u);
    EXPECT_TRUE(rig.store->Value(kHeldState, f.Key));
    EXPECT_TRUE(rig.store->Value(kBoundsState, "node-1.web"));
    EXPECT_FALSE(rig.Has(f.Key));
    // Held as any hold is: released with its delivery's note.
    ASSERT_OK(rig.keeper.OnHave("node-1.web", testing::HaveOf(kFp1, "running"), false));
    EXPECT_EQ(rig.Changes(), std::vector<std::string>{"raised"});
    EXPECT_EQ(rig.Stored(f.Key).Explanation,
              f.Explanation + " It happened during the delivery of version aaaaaaaaaaaa of web on node-1.");
    EXPECT_FALSE(rig.store->Value(kHeldState, f.Key));
  }
}

// The undo of a hold whose bound was refused fails as well, and so does a
// drop's delete: the record is removed by the retry, never left behind.
TEST(Owed, AHeldRecordThatCannotBeRemovedIsRemovedByTheRetry) {
  struct Case {
    const char* name;
    std::function<void(Rig&, const health::Finding&)> leave;
  };
  const Case cases[] = {
      {"the bound refused",
       [](Rig& rig, const health::Finding& f) {
         rig.store->SetHook([](Op op, std::string_view state, std::string_view) {
           return (op == Op::CreateTTL && state == kBoundsState) || (op == Op::Delete && state == kHeldState)
                      ? Error::New("refused")
                      : Error();
         });
         EXPECT_TRUE(rig.Put(f));
         rig.store->SetHook([](Op op, std::string_view state, std::string_view) {
           return op == Op::Delete && state == kHeldState ? Error::New("refused") : Error();
         });
         EXPECT_OK(rig.Withdraw(f));
       }},
      {"the finding withdrawn",
       [](Rig& rig, const health::Finding& f) {
         ASSERT_OK(rig.Put(f));
         rig.store->SetHook([](Op op, std::string_view state, std::string_view) {
           return op == Op::Delete && state == kHeldState ? Error::New("refused") : Error();
         });
         EXPECT_OK(rig.Withdraw(f));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    moving(rig);
    auto f = MakeFinding("module", "web.node-1", "data-quiet");
    c.leave(rig, f);
    EXPECT_TRUE(rig.store->Value(kHeldState, f.Key));
    EXPECT_TRUE(rig.keeper.Holds().empty());
    EXPECT_EQ(rig.keeper.Owed(), std::vector<std::string>{f.Key});

    rig.clock.Advance(4s);
    rig.keeper.RetryDue();
    EXPECT_TRUE(rig.store->Value(kHeldState, f.Key)) << "still refused";
    rig.store->SetHook(nullptr);
    rig.clock.Advance(4s);
    EXPECT_FALSE(rig.keeper.RetryDue());
    EXPECT_FALSE(rig.store->Value(kHeldState, f.Key));
    EXPECT_TRUE(rig.keeper.Owed().empty());
    EXPECT_FALSE(rig.Has(f.Key));
    EXPECT_TRUE(rig.History().empty());
  }
}

// Two settles of one key at once: the finding goes (and its settle drops
// the hold) while the hold's record is being written. The record goes too.
TEST(Owed, AHoldDroppedWhileItsRecordIsWrittenLeavesNoRecord) {
  Rig rig;
  moving(rig);
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  bool withdrawn = false;
  rig.store->SetHook([&](Op op, std::string_view state, std::string_view) {
    if (op == Op::Create && state == kHeldState && !withdrawn) {
      withdrawn = true;
      EXPECT_OK(rig.Withdraw(f));
    }
    return Error();
  });
  ASSERT_OK(rig.Put(f));
  EXPECT_TRUE(withdrawn);
  EXPECT_FALSE(rig.store->Value(kHeldState, f.Key));
  EXPECT_TRUE(rig.keeper.Holds().empty());
  EXPECT_TRUE(rig.keeper.Owed().empty());
  EXPECT_FALSE(rig.Has(f.Key));
}

// A record left by a refused removal is taken up by the next hold of its
// key, not removed under it.
TEST(Owed, ALeftHeldRecordIsTakenUpByTheNextHoldOfItsKey) {
  Rig rig;
  moving(rig);
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.Put(f));
  refuse(rig, Op::Delete, kHeldState, 1);
  ASSERT_OK(rig.Withdraw(f));
  ASSERT_TRUE(rig.store->Value(kHeldState, f.Key));
  ASSERT_OK(rig.Put(f));
  EXPECT_EQ(rig.keeper.Holds().size(), 1u);
  EXPECT_TRUE(rig.keeper.Owed().empty());
  rig.clock.Advance(1min);
  EXPECT_FALSE(rig.keeper.RetryDue());
  EXPECT_TRUE(rig.store->Value(kHeldState, f.Key));
}

TEST(Owed, ARefusedHistoryEntryIsWrittenAgainUnderItsKeyAndSaidOnce) {
  Rig rig;
  refuse(rig, Op::Create, kHistoryState, 2);
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.Put(f));
  EXPECT_TRUE(rig.History().empty());
  EXPECT_TRUE(rig.keeper.Owed().empty()) << "the condition itself stands";
  for (int i = 0; i < 2; ++i) {
    rig.clock.Advance(4s);
    rig.keeper.RetryDue();
  }
  std::vector<health::Event> history = rig.History();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0], rig.Said()[0]);
  EXPECT_EQ(rig.store->Values(kHistoryState).begin()->first, HistoryKey(history[0].At, 1));
  EXPECT_EQ(rig.Said().size(), 1u);
  EXPECT_EQ(rig.Lines(), std::vector<std::string>{"the raised of " + f.Key +
                                                  " could not be kept in history: history is full"});
  rig.clock.Advance(1min);
  EXPECT_FALSE(rig.keeper.RetryDue());
}

}  // namespace
}  // namespace orvel::conditions

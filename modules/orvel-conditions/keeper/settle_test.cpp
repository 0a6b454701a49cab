// Settling: findings in, conditions written by compare-and-set with
// retries, clears, telling, and the list of open conditions.
#include <gtest/gtest.h>

#include "modules/orvel-conditions/keeper/keeper_testing.h"
#include "sdk/base/testing/ok.h"
#include "sdk/health/condition.h"

namespace orvel::conditions {
namespace {

using testing::At;
using testing::MakeFinding;
using testing::Rig;
using Op = MemoryStore::Op;

std::size_t conditionWrites(const Rig& rig) {
  std::size_t n = 0;
  for (const auto& w : rig.store->Writes()) n += w.state == kConditionsState;
  return n;
}

TEST(Settle, RaisesANewConditionAndTellsIt) {
  Rig rig;
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.Put(f));

  health::Condition c = rig.Stored(f.Key);
  EXPECT_EQ(c.Key, f.Key);
  EXPECT_EQ(c.Count, 1);
  EXPECT_EQ(c.Raised, rig.clock.Now());
  EXPECT_EQ(c.Resolver, "self");
  EXPECT_EQ(c.Severity, "warning");
  EXPECT_EQ(c.Summary, f.Summary);
  ASSERT_EQ(c.Evidence.size(), 1u);
  EXPECT_EQ(c.Evidence[0], (health::Evidence{f.At, f.Summary}));
  EXPECT_EQ(c.LastObserved, f.At);
  EXPECT_EQ(c.Observations, 1);
  EXPECT_FALSE(c.Silenced);

  auto history = rig.store->Values(kHistoryState);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history.begin()->first, HistoryKey(rig.clock.Now(), 1));
  auto e = rig.History().at(0);
  EXPECT_EQ(e.Change, "raised");
  EXPECT_EQ(e.Name, "condition-raised");
  EXPECT_EQ(e.At, rig.clock.Now());
  EXPECT_EQ(e.Show, "orvel-conditions.conditions key=" + f.Key);
  EXPECT_EQ(e.Condition, c);
  ASSERT_EQ(rig.Said().size(), 1u);
  EXPECT_EQ(rig.Said()[0], e);
}

TEST(Settle, HistoryKeyIsTimeThenSequence) {
  EXPECT_EQ(HistoryKey(At("1970-01-01T00:00:01.000000002Z"), 7), "00000000001000000002-000007");
  EXPECT_EQ(HistoryKey(At("2001-09-09T01:46:40Z"), 1234567), "01000000000000000000-1234567");
}

TEST(Settle, FollowsTheAlphabeticallyFirstObserverUntilAllWithdraw) {
  Rig rig;
  auto second = MakeFinding("module", "web.node-1", "data-quiet", "urgent", "orvel-self-check");
  auto first = second;
  first.Observer = "orvel-delivery-watchman";
  first.Severity = "warning";

  ASSERT_OK(rig.Put(second));
  EXPECT_EQ(rig.Stored(second.Key).Severity, "urgent");
  ASSERT_OK(rig.Put(first));
  EXPECT_EQ(rig.Stored(second.Key).Severity, "warning");
  ASSERT_OK(rig.Withdraw(first));
  EXPECT_EQ(rig.Stored(second.Key).Severity, "urgent");
  ASSERT_OK(rig.Withdraw(second));
  EXPECT_FALSE(rig.Has(second.Key));

  EXPECT_EQ(rig.Changes(), (std::vector<std::string>{"raised", "severity", "severity", "cleared"}));
  auto history = rig.History();
  EXPECT_EQ(history[1].Was, "urgent");
  EXPECT_EQ(history[2].Was, "warning");
}

TEST(Settle, AFindingThatDoesNotDecodeLeavesThePreviousOne) {
  struct Case {
    const char* name;
    std::string value;
    std::string cause;
  };
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  auto noVersion = testing::Encoded(f);
  noVersion.replace(noVersion.find(R"("v":1,)"), 6, "");
  const std::vector<Case> cases = {
      {"not json", "{nope", "health: a finding is not readable: "},
      {"no version", noVersion, "health: a finding of version 0, and this reads 1"},
      {"fails the check", R"({"v":1,"key":"module.web.x","kind":"x","subject":{"scope":"nowhere","id":"web"}})",
       "health: a finding's scope is one of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_OK(rig.Put(f));
    const std::size_t writes = rig.store->Writes().size();

    EXPECT_OK(rig.keeper.OnFinding(f.Observer, f.Key, c.value, false));
    EXPECT_EQ(rig.store->Writes().size(), writes);
    ASSERT_EQ(rig.Lines().size(), 1u);
    const std::string prefix = "orvel-self-check's finding " + f.Key +
                               " is not one the keeper can raise, so it is left as it stood: " + c.cause;
    EXPECT_EQ(rig.Lines()[0].substr(0, prefix.size()), prefix) << rig.Lines()[0];

    // The previous finding still raises the key: a resync keeps it open.
    EXPECT_OK(rig.keeper.Resync().err);
    EXPECT_TRUE(rig.Has(f.Key));
    EXPECT_EQ(rig.keeper.Inputs()["findings"]["orvel-self-check"], 1);
  }
}

TEST(Settle, AFindingUnderAnotherKeyIsLeftOut) {
  Rig rig;
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  EXPECT_OK(rig.keeper.OnFinding(f.Observer, "module.api.node-1.data-quiet", testing::Encoded(f), false));
  EXPECT_TRUE(rig.store->Values(kConditionsState).empty());
  EXPECT_EQ(rig.Lines(), std::vector<std::string>{"orvel-self-check's finding under module.api.node-1.data-quiet "
                                                  "names the key module.web.node-1.data-quiet, so it is left as it "
                                                  "stood"});
}

TEST(Settle, RetriesWhenAnotherWriterCameFirst) {
  Rig rig;
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.Put(f));

  // Between the settle's read and its write, a silence lands.
  int interposed = 0;
  rig.store->SetHook([&](Op op, std::string_view state, std::string_view key) {
    if (op != Op::Update || state != kConditionsState || interposed++ > 0) return Error();
    auto got = rig.store->Get(state, key);
    auto c = health::DecodeCondition((*got)->Value);
    c->Silenced = health::Silence{At("2026-01-06T00:00:00Z"), "operator", "night", rig.clock.Now()};
    EXPECT_OK(rig.store->Update(state, key, stdio::JsonText{health::EncodeCondition(*c)}, (*got)->Revision));
    return Error();
  });
  f.Severity = "urgent";
  ASSERT_OK(rig.Put(f));

  health::Condition c = rig.Stored(f.Key);
  EXPECT_EQ(c.Severity, "urgent");
  ASSERT_TRUE(c.Silenced);
  EXPECT_EQ(c.Silenced->Why, "night");
  EXPECT_EQ(rig.Changes(), (std::vector<std::string>{"raised", "severity"}));
}

TEST(Settle, TheEighthLostWriteFailsTheSettle) {
  Rig rig;
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.Put(f));

  int lost = 0;
  rig.store->SetHook([&](Op op, std::string_view state, std::string_view key) {
    if (op != Op::Update || state != kConditionsState) return Error();
    ++lost;
    auto got = rig.store->Get(state, key);
    EXPECT_OK(rig.store->Update(state, key, stdio::JsonText{(*got)->Value}, (*got)->Revision));
    return Error();
  });
  f.Summary = "worse";
  Error err = rig.Put(f);
  EXPECT_EQ(lost, 8);
  ASSERT_TRUE(err);
  EXPECT_TRUE(is(err, ErrChanged));
  const std::string prefix = "the condition " + f.Key + " kept moving under this write, 8 tries: ";
  EXPECT_EQ(err.text().substr(0, prefix.size()), prefix) << err.text();
  EXPECT_NE(rig.Stored(f.Key).Summary, "worse");
  EXPECT_EQ(rig.Changes(), std::vector<std::string>{"raised"});
}

TEST(Settle, AnotherWriteErrorIsReturnedAsItIs) {
  Rig rig;
  const Error full = Error::New("the bucket is full");
  rig.store->SetHook([&](Op op, std::string_view state, std::string_view) {
    return op == Op::Create && state == kConditionsState ? full : Error();
  });
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  EXPECT_EQ(rig.Put(f), full);
  EXPECT_TRUE(rig.History().empty());
}

TEST(Settle, ClearingWritesNullThenDeletesAndTellsTheLastCondition) {
  Rig rig;
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.Put(f));
  health::Condition last = rig.Stored(f.Key);
  rig.clock.Advance(std::chrono::minutes(3));
  ASSERT_OK(rig.Withdraw(f));

  std::vector<std::pair<Op, std::string>> writes;
  for (const auto& w : rig.store->Writes()) {
    if (w.state == kConditionsState) writes.emplace_back(w.op, w.value);
  }
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].first, Op::Create);
  EXPECT_EQ(writes[1], (std::pair<Op, std::string>{Op::Update, "null"}));
  EXPECT_EQ(writes[2].first, Op::Delete);
  EXPECT_FALSE(rig.Has(f.Key));

  auto history = rig.History();
  ASSERT_EQ(history.size(), 2u);
  const health::Event& e = history[1];
  EXPECT_EQ(e.Condition, last);
  EXPECT_EQ(e.Name, "condition-cleared");
  EXPECT_EQ(e.Change, "cleared");
  EXPECT_EQ(e.Why, "its finding went");
  EXPECT_EQ(e.At, rig.clock.Now());
  EXPECT_EQ(e.Cleared, rig.clock.Now());
  EXPECT_EQ(e.Show, "orvel-conditions.conditions key=" + f.Key);
  EXPECT_EQ(rig.Said().back(), e);
}

TEST(Settle, AClearThatLosesItsCompareAndSetReadsAgain) {
  Rig rig;
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.Put(f));

  int interposed = 0;
  rig.store->SetHook([&](Op op, std::string_view state, std::string_view key) {
    if (op != Op::Update || state != kConditionsState || interposed++ > 0) return Error();
    auto got = rig.store->Get(state, key);
    auto c = health::DecodeCondition((*got)->Value);
    c->Summary = "written meanwhile";
    EXPECT_OK(rig.store->Update(state, key, stdio::JsonText{health::EncodeCondition(*c)}, (*got)->Revision));
    return Error();
  });
  ASSERT_OK(rig.Withdraw(f));

  EXPECT_FALSE(rig.Has(f.Key));
  auto history = rig.History();
  ASSERT_EQ(rig.Changes(), (std::vector<std::string>{"raised", "cleared"}));
  EXPECT_EQ(history[1].Condition.Summary, "written meanwhile");
}

TEST(Settle, AFailedDeleteLeavesANullThatALaterSettleFinishes) {
  Rig rig;
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.Put(f));
  const Error refused = Error::New("delete refused");
  int deletes = 0;
  rig.store->SetHook([&](Op op, std::string_view state, std::string_view) {
    return op == Op::Delete && state == kConditionsState && deletes++ == 0 ? refused : Error();
  });

  EXPECT_EQ(rig.Withdraw(f), refused);
  EXPECT_EQ(rig.store->Value(kConditionsState, f.Key), "null");
  EXPECT_EQ(rig.Changes(), std::vector<std::string>{"raised"});
  auto open = rig.keeper.Open();
  ASSERT_OK(open);
  EXPECT_TRUE(open->empty());

  // No finding: the leftover goes, with nothing to tell.
  ASSERT_OK(rig.keeper.Settle(f.Key));
  EXPECT_FALSE(rig.Has(f.Key));
  EXPECT_EQ(rig.Changes(), std::vector<std::string>{"raised"});
}

TEST(Settle, AFindingOverALeftoverNullRaisesTheConditionAnew) {
  Rig rig;
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.store->Create(kConditionsState, f.Key, stdio::JsonText{"null"}));
  ASSERT_OK(rig.Put(f));
  health::Condition c = rig.Stored(f.Key);
  EXPECT_EQ(c.Count, 1);
  EXPECT_EQ(c.Raised, rig.clock.Now());
  EXPECT_EQ(rig.Changes(), std::vector<std::string>{"raised"});
}

TEST(Settle, TellingFailuresAreLinesAndNeitherStopsTheOther) {
  Rig rig;
  rig.store->SetHook([](Op op, std::string_view state, std::string_view) {
    return op == Op::Create && state == kHistoryState ? Error::New("history is closed") : Error();
  });
  rig.sayFails = Error::New("no responders");
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.Put(f));

  EXPECT_TRUE(rig.Has(f.Key));
  EXPECT_EQ(rig.Said().size(), 1u);
  EXPECT_EQ(rig.Lines(), (std::vector<std::string>{
                             "the raised of " + f.Key + " could not be kept in history: history is closed",
                             "the raised of " + f.Key + " could NOT be said on the seat: no responders",
                         }));
}

TEST(Settle, EventsOfOneNanosecondGetKeysInTheOrderTold) {
  Rig rig;
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.Put(f));
  f.Severity = "urgent";
  f.Needs = "a restart";
  ASSERT_OK(rig.Put(f));  // severity and words, at one instant

  std::vector<std::string> keys;
  for (const auto& [key, text] : rig.store->Values(kHistoryState)) keys.push_back(key);
  const Instant now = rig.clock.Now();
  EXPECT_EQ(keys, (std::vector<std::string>{HistoryKey(now, 1), HistoryKey(now, 2), HistoryKey(now, 3)}));
  EXPECT_EQ(rig.Changes(), (std::vector<std::string>{"raised", "severity", "words"}));
}

TEST(Settle, AStoredConditionThatDoesNotDecodeFailsAndWritesNothing) {
  Rig rig;
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.store->Create(kConditionsState, f.Key, stdio::JsonText{R"({"count":"many"})"}));
  const std::size_t writes = rig.store->Writes().size();

  Error err = rig.Put(f);
  ASSERT_TRUE(err);
  const std::string prefix = "the condition " + f.Key + " on the bus cannot be read: json: ";
  EXPECT_EQ(err.text().substr(0, prefix.size()), prefix) << err.text();
  EXPECT_EQ(rig.store->Writes().size(), writes);
  EXPECT_EQ(rig.store->Value(kConditionsState, f.Key), R"({"count":"many"})");
}

TEST(Settle, AReadErrorFailsTheSettle) {
  Rig rig;
  const Error down = Error::New("the runtime did not answer");
  rig.store->SetHook([&](Op op, std::string_view, std::string_view) { return op == Op::Get ? down : Error(); });
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  Error err = rig.Put(f);
  EXPECT_EQ(err.text(), "reading the condition " + f.Key + ": the runtime did not answer");
  EXPECT_TRUE(is(err, down));
}

TEST(Settle, WritesNothingWhenNothingChangedAndNoEventForABodyChange) {
  Rig rig;
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.Put(f));
  rig.clock.Advance(std::chrono::seconds(30));
  ASSERT_OK(rig.Put(f));
  EXPECT_EQ(conditionWrites(rig), 1u);

  f.Summary = "quieter still";
  ASSERT_OK(rig.Put(f));
  EXPECT_EQ(conditionWrites(rig), 2u);
  EXPECT_EQ(rig.Stored(f.Key).Summary, "quieter still");
  EXPECT_EQ(rig.Changes(), std::vector<std::string>{"raised"});
}

TEST(Open, ListsUrgentFirstThenOldestAndSkipsNulls) {
  Rig rig;
  auto old = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.Put(old));
  rig.clock.Advance(std::chrono::hours(1));
  auto urgent = MakeFinding("module", "web.node-2", "data-quiet", "urgent");
  ASSERT_OK(rig.Put(urgent));
  auto sameTime = MakeFinding("module", "api.node-2", "data-quiet");
  ASSERT_OK(rig.Put(sameTime));
  ASSERT_OK(rig.store->Create(kConditionsState, "module.gone.x", stdio::JsonText{"null"}));

  auto open = rig.keeper.Open();
  ASSERT_OK(open);
  std::vector<std::string> keys;
  for (const auto& c : *open) keys.push_back(c.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{urgent.Key, old.Key, sameTime.Key}));
}

TEST(Open, FailsOnAConditionThatDoesNotDecode) {
  Rig rig;
  ASSERT_OK(rig.store->Create(kConditionsState, "module.web.x", stdio::JsonText{"[1]"}));
  auto open = rig.keeper.Open();
  ASSERT_FALSE(open);
  const std::string prefix = "the condition module.web.x on the bus cannot be read: ";
  EXPECT_EQ(open.error().text().substr(0, prefix.size()), prefix) << open.error().text();
}

TEST(Open, FailsWhenAReadFails) {
  Rig rig;
  ASSERT_OK(rig.Put(MakeFinding("module", "web.node-1", "data-quiet")));
  const Error down = Error::New("down");
  for (Op failing : {Op::Keys, Op::Get}) {
    rig.store->SetHook([&](Op op, std::string_view, std::string_view) { return op == failing ? down : Error(); });
    auto open = rig.keeper.Open();
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error(), down);
  }
}

}  // namespace
}  // namespace orvel::conditions

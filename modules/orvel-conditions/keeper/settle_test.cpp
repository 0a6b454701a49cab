// Settling: findings in, conditions written by compare-and-set with
// retries, clears, telling, and the list of open conditions.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "modules/orvel-conditions/keeper/keeper_testing.h"
#include "sdk/base/testing/ok.h"
#include "sdk/health/condition.h"

namespace orvel::conditions {
namespace {

using testing::At;
using testing::MakeFinding;
using testing::Rig;
using Op = MemoryStore::Op;

// Adds one for each logged write to the conditions state, whatever its kind. A raise counts 1,
// while a full clear adds 2 more, the null update and the delete, so this is a number of writes
// and not of conditions.
std::size_t conditionWrites(const Rig& rig) {
  std::size_t n = 0;
  for (const auto& w : rig.store->Writes()) n += w.state == kConditionsState;
  return n;
}

// The rig's clock moves only when a test advances it, so times taken during the settle can be
// compared for equality with a later Now().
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
  // Evidence and LastObserved carry the finding's own time, while Raised above comes from the
  // keeper's clock. The two must not be swapped, since an observer may report something it saw
  // earlier.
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
  // What is said and what is kept in history must be one and the same event, so a listener and a
  // reader of the history never see different accounts of a change.
  ASSERT_EQ(rig.Said().size(), 1u);
  EXPECT_EQ(rig.Said()[0], e);
}

TEST(Settle, HistoryKeyIsTimeThenSequence) {
  // One second and two nanoseconds is 1000000002 ns, padded with zeros to 20 digits so that text
  // order is time order. The second case is 10^18 ns, 19 digits and one zero of padding, and its
  // sequence shows that six digits is a least width: 1234567 is kept whole, not cut.
  EXPECT_EQ(HistoryKey(At("1970-01-01T00:00:01.000000002Z"), 7), "00000000001000000002-000007");
  EXPECT_EQ(HistoryKey(At("2001-09-09T01:46:40Z"), 1234567), "01000000000000000000-1234567");
}

// The order of the observers' names decides, not the worst severity: "orvel-delivery-watchman"
// sorts before "orvel-self-check", so its warning replaces the standing urgent. When it withdraws,
// the other finding counts again, and the key clears only once no finding is left.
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
  // Was holds the severity that the change replaced: urgent when the first observer took over,
  // then warning when it withdrew.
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
  // Cuts the six characters of the version field out of a good encoding, so the missing version,
  // read as 0, is the only thing wrong with this finding.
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
    // Counted after the good finding has raised its condition, so the comparison below shows that
    // the bad one wrote nothing to any state.
    const std::size_t writes = rig.store->Writes().size();

    // A finding that cannot be read gives a line in the log and no error, so the caller is not
    // told to treat the delivery as failed.
    EXPECT_OK(rig.keeper.OnFinding(f.Observer, f.Key, c.value, false));
    EXPECT_EQ(rig.store->Writes().size(), writes);
    ASSERT_EQ(rig.Lines().size(), 1u);
    const std::string prefix = "orvel-self-check's finding " + f.Key +
                               " is not one the keeper can raise, so it is left as it stood: " + c.cause;
    // Only the start is compared, because the rest of some causes is the decoder's own wording.
    // The whole line is printed if the check fails.
    EXPECT_EQ(rig.Lines()[0].substr(0, prefix.size()), prefix) << rig.Lines()[0];

    // The previous finding still raises the key: a resync keeps it open.
    EXPECT_OK(rig.keeper.Resync().err);
    EXPECT_TRUE(rig.Has(f.Key));
    EXPECT_EQ(rig.keeper.Inputs()["findings"]["orvel-self-check"], 1);
  }
}

// The finding is delivered under the api key but names the web key in its body. The keeper picks
// neither: no condition is written under either key, and the one trace is the line.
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
    // Steps in at the first update of the condition only, so the keeper's second try goes through.
    // Returning an empty Error lets the store carry on with the update it was asked for, which by
    // then holds an old revision.
    if (op != Op::Update || state != kConditionsState || interposed++ > 0) return Error();
    auto got = rig.store->Get(state, key);
    auto c = health::DecodeCondition((*got)->Value);
    c->Silenced = health::Silence{At("2026-01-06T00:00:00Z"), "operator", "night", rig.clock.Now()};
    // Writes with the revision read just above, so this write wins and moves the revision on. The
    // keeper's own write then loses its compare-and-set.
    EXPECT_OK(rig.store->Update(state, key, stdio::JsonText{health::EncodeCondition(*c)}, (*got)->Revision));
    return Error();
  });
  f.Severity = "urgent";
  ASSERT_OK(rig.Put(f));

  health::Condition c = rig.Stored(f.Key);
  EXPECT_EQ(c.Severity, "urgent");
  // Both changes survive because the retry reads the condition again and applies the finding to
  // what it now finds. Writing the first result again would have wiped out the silence. The lost
  // try tells nothing, so severity appears once.
  ASSERT_TRUE(c.Silenced);
  EXPECT_EQ(c.Silenced->Why, "night");
  EXPECT_EQ(rig.Changes(), (std::vector<std::string>{"raised", "severity"}));
}

TEST(Settle, TheEighthLostWriteFailsTheSettle) {
  Rig rig;
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.Put(f));

  int lost = 0;
  // Each try of the keeper is beaten by a write of the same value. The value does not differ but
  // the revision does, and that alone makes the try fail. The count of 8 also relies on the store
  // not running the hook for the update made inside it.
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
  // The error gains words about the key and the number of tries but still matches ErrChanged, so a
  // caller can tell a lost race from a broken store.
  EXPECT_TRUE(is(err, ErrChanged));
  const std::string prefix = "the condition " + f.Key + " kept moving under this write, 8 tries: ";
  EXPECT_EQ(err.text().substr(0, prefix.size()), prefix) << err.text();
  EXPECT_NE(rig.Stored(f.Key).Summary, "worse");
  EXPECT_EQ(rig.Changes(), std::vector<std::string>{"raised"});
}

// An error that is not a lost compare-and-set comes back equal to what the store gave, without the
// words about tries. As the condition was never written, no event is kept for it.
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
  // Moves the clock so that the time of clearing differs from the time of raising. Otherwise the
  // checks on At and Cleared below would also pass with the raise's time.
  rig.clock.Advance(std::chrono::minutes(3));
  ASSERT_OK(rig.Withdraw(f));

  std::vector<std::pair<Op, std::string>> writes;
  for (const auto& w : rig.store->Writes()) {
    if (w.state == kConditionsState) writes.emplace_back(w.op, w.value);
  }
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].first, Op::Create);
  // The null is the step that decides the clear: it is an update, so it fails if the condition
  // changed since it was read. The delete after it only removes a key that already counts as
  // cleared.
  EXPECT_EQ(writes[1], (std::pair<Op, std::string>{Op::Update, "null"}));
  EXPECT_EQ(writes[2].first, Op::Delete);
  EXPECT_FALSE(rig.Has(f.Key));

  auto history = rig.History();
  ASSERT_EQ(history.size(), 2u);
  const health::Event& e = history[1];
  // The event carries the condition as it last stood in the store, not the null that replaced it.
  EXPECT_EQ(e.Condition, last);
  EXPECT_EQ(e.Name, "condition-cleared");
  EXPECT_EQ(e.Change, "cleared");
  EXPECT_EQ(e.Why, "its finding went");
  EXPECT_EQ(e.At, rig.clock.Now());
  EXPECT_EQ(e.Cleared, rig.clock.Now());
  EXPECT_EQ(e.Show, "orvel-conditions.conditions key=" + f.Key);
  EXPECT_EQ(rig.Said().back(), e);
}

// Another write lands between the clear's read and its null. The clear must read again before it
// tells, or its event would carry the old summary and lose "written meanwhile".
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
    // The counter moves only for deletes of conditions, because the tests before it stop first.
    // The first such delete is refused and later ones go through.
    return op == Op::Delete && state == kConditionsState && deletes++ == 0 ? refused : Error();
  });

  EXPECT_EQ(rig.Withdraw(f), refused);
  EXPECT_EQ(rig.store->Value(kConditionsState, f.Key), "null");
  // The clear is not told while the delete has failed, so history still ends at the raise. The
  // null is nevertheless enough for Open to leave the key out.
  EXPECT_EQ(rig.Changes(), std::vector<std::string>{"raised"});
  auto open = rig.keeper.Open();
  ASSERT_OK(open);
  EXPECT_TRUE(open->empty());

  // No finding: the leftover goes, and the clear is told now, once.
  ASSERT_OK(rig.keeper.Settle(f.Key));
  EXPECT_FALSE(rig.Has(f.Key));
  EXPECT_EQ(rig.Changes(), (std::vector<std::string>{"raised", "cleared"}));
  // With the key gone and the clear already told, another settle finds nothing to finish. The
  // count of said events stays at 2, the raise and the one clear.
  ASSERT_OK(rig.keeper.Settle(f.Key));
  EXPECT_EQ(rig.Said().size(), 2u);
}

TEST(Settle, AClearWhoseDeleteFailedIsRememberedAndToldBeforeItReopens) {
  Rig rig;
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.Put(f));
  int deletes = 0;
  rig.store->SetHook([&](Op op, std::string_view state, std::string_view) {
    return op == Op::Delete && state == kConditionsState && deletes++ == 0 ? Error::New("delete refused") : Error();
  });
  EXPECT_EQ(rig.Withdraw(f).text(), "delete refused");

  // The null stood, so the condition was cleared: the finding coming back
  // tells that clear first and then reopens it.
  ASSERT_OK(rig.Put(f));
  // Count goes to 2 and one gap is kept, because the null had ended the first opening even though
  // its delete failed. Without the remembered clear this would look like a first raise, and
  // listeners would see a reopening with no clear before it.
  EXPECT_EQ(rig.Stored(f.Key).Count, 2);
  EXPECT_EQ(rig.Stored(f.Key).Gaps.size(), 1u);
  EXPECT_EQ(rig.Changes(), (std::vector<std::string>{"raised", "cleared", "reopened"}));
}

// Here the null was put in the store by hand, with no earlier raise or clear known to the keeper.
// A null alone is therefore no proof of an earlier opening: Count starts at 1 and no clear is
// told.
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

// Two keepers on one "conditions" state, as on two nodes: each with its own
// memory and clock, both writing the same store.
struct TwoKeepers {
  Rig a;
  Rig b;
  TwoKeepers() {
    // Both pointers have to move: b's keeper writes through its Store, and b's helpers read
    // through the rig's store. Changing one alone would leave b checking a store its keeper does
    // not use.
    b.store = a.store;
    b.keeper.Store = a.store;
    // Later than a, as b's writes below come after a's: the history keys
    // of the two never meet.
    b.clock.Advance(std::chrono::seconds(1));
  }
  // Runs `step` once, just before a's first delete of `key` in
  // "conditions" (after a's null write), as the other keeper would.
  void BeforeTheDelete(const std::string& key, std::function<void()> step) {
    a.store->SetHook(
        [key, step = std::move(step), done = false](Op op, std::string_view state, std::string_view k) mutable {
          if (op == Op::Delete && state == kConditionsState && k == key && !done) {
            // Set before the step runs, so a delete of the same key made by the step itself, or by
            // either keeper later, does not start it again. The hook sits on the shared store and
            // sees the calls of both.
            done = true;
            step();
          }
          return Error();
        });
  }
};

// Lists what this one keeper said. Changes() reads the history in the shared store, so with two
// keepers it also shows what the other one told, and the two lists can differ.
std::vector<std::string> changesSaid(const Rig& rig) {
  std::vector<std::string> out;
  for (const auto& e : rig.Said()) out.push_back(e.Change);
  return out;
}

TEST(Settle, AClearLeavesWhatAnotherKeeperWroteOnItsNull) {
  struct Case {
    const char* name;
    bool bHadIt;                           // b took the finding before a's clear
    std::function<void(TwoKeepers&, const health::Finding&)> between;
    bool stands;                           // a condition is stored at the end
    std::vector<std::string> saidByB;
    std::vector<std::string> kept;         // in history, in order
  };
  const std::vector<Case> cases = {
      // The observer reports the problem again, and b hears it first. The
      // null shows b the clear, which b tells (a finds it told), and the
      // record of the clear makes b's raise a reopening.
      {"b raises it again",
       false,
       [](TwoKeepers& k, const health::Finding& f) { EXPECT_OK(k.b.Put(f)); },
       true,
       {"cleared", "reopened"},
       {"raised", "cleared", "reopened"}},
      // b hears the withdrawal too and finishes the clear it finds, telling
      // it for both.
      {"b clears it too",
       true,
       [](TwoKeepers& k, const health::Finding& f) { EXPECT_OK(k.b.Withdraw(f)); },
       false,
       {"cleared"},
       {"raised", "cleared"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoKeepers k;
    auto f = MakeFinding("module", "web.node-1", "data-quiet");
    ASSERT_OK(k.a.Put(f));
    if (c.bHadIt) {
      // Puts the finding in b's memory too. Without it b would have nothing to withdraw when its
      // step runs.
      ASSERT_OK(k.b.Put(f));  // the same condition: nothing to write
    }
    k.BeforeTheDelete(f.Key, [&] { c.between(k, f); });
    ASSERT_OK(k.a.Withdraw(f));
    k.a.store->SetHook(nullptr);

    // By the time a's delete reaches the store, b has already acted on the null. A condition b
    // raised there must outlive that delete, and a must take the lost delete as no error.
    ASSERT_EQ(k.a.Has(f.Key), c.stands);
    if (c.stands) {
      health::Condition theirs = k.b.Stored(f.Key);
      EXPECT_EQ(theirs.Count, 2);
      // The new opening starts at b's time, one second after a's, while the gap ends the old one
      // at a's time, when the null was written. The differing clocks show that b took the clear's
      // time from the store and not from its own clock.
      EXPECT_EQ(theirs.Raised, k.b.clock.Now());
      ASSERT_EQ(theirs.Gaps.size(), 1u);
      EXPECT_EQ(theirs.Gaps[0].Cleared, k.a.clock.Now());
    }
    // a's null cleared what a read, and the clear is told once, here by b.
    EXPECT_EQ(changesSaid(k.a), (std::vector<std::string>{"raised"}));
    EXPECT_EQ(changesSaid(k.b), c.saidByB);
    const std::vector<std::string>& kept = c.kept;
    EXPECT_EQ(k.a.Changes(), kept);

    // a hears what b heard, as its watch would tell it: the state already
    // says so, and nothing more is written or told.
    const std::size_t writes = k.a.store->Writes().size();
    ASSERT_OK(c.stands ? k.a.Put(f) : k.a.keeper.Settle(f.Key));
    EXPECT_EQ(k.a.store->Writes().size(), writes);
    EXPECT_EQ(k.a.Changes(), kept);
    EXPECT_EQ(k.a.Has(f.Key), c.stands);
  }
}

// The null has no raise or clear behind it, so unlike the case above b's finding is a first raise
// with Count 1. Keeper a, which came only to tidy up, must leave that condition alone and tell no
// clear.
TEST(Settle, FinishingALeftoverNullLeavesWhatAnotherKeeperWroteOnIt) {
  TwoKeepers k;
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(k.a.store->Create(kConditionsState, f.Key, stdio::JsonText{"null"}));
  k.BeforeTheDelete(f.Key, [&] { EXPECT_OK(k.b.Put(f)); });
  ASSERT_OK(k.a.keeper.Settle(f.Key));

  EXPECT_EQ(k.a.Stored(f.Key).Count, 1);
  EXPECT_TRUE(k.a.Said().empty());
  EXPECT_EQ(k.a.Changes(), std::vector<std::string>{"raised"});
}

// A Store that lets a test stop a caller just after one delete of
// "conditions" is done, before the caller goes on.
class AfterDelete : public Store {
 public:
  // Shares the rig's own store instead of holding a copy, so hooks set on the rig still act and
  // its helpers see what the keeper writes through this wrapper.
  explicit AfterDelete(std::shared_ptr<MemoryStore> inner) : inner_(std::move(inner)) {}
  std::function<void()> then;  // set before the keeper runs; called once

  Result<std::optional<stdio::StateEntry>> Get(std::string_view state, std::string_view key) override {
    return inner_->Get(state, key);
  }
  Result<std::vector<std::string>> Keys(std::string_view state) override { return inner_->Keys(state); }
  Result<std::uint64_t> Create(std::string_view state, std::string_view key, const stdio::JsonText& value) override {
    return inner_->Create(state, key, value);
  }
  Error CreateTTL(std::string_view state, std::string_view key, const stdio::JsonText& value,
                  std::chrono::nanoseconds ttl) override {
    return inner_->CreateTTL(state, key, value, ttl);
  }
  Result<std::uint64_t> Update(std::string_view state, std::string_view key, const stdio::JsonText& value,
                               std::uint64_t revision) override {
    return inner_->Update(state, key, value, revision);
  }
  Error Delete(std::string_view state, std::string_view key, std::optional<std::uint64_t> revision) override {
    Error err = inner_->Delete(state, key, revision);
    // The callback is emptied before it is called, so a further delete made while it is waiting
    // does not call it again. It runs after the inner delete has returned, so the key's removal is
    // already visible to other threads.
    if (state == kConditionsState && then) std::exchange(then, nullptr)();
    return err;
  }

 private:
  std::shared_ptr<MemoryStore> inner_;
};

// One thread tells another to go on.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // The gate stays open once opened, so it does not matter which thread arrives first: a Wait that
  // comes after Open returns at once. The condition also covers wakeups that come without a
  // notify.
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(Settle, ARaiseThatReadTheKeyBeforeAClearWritesNothingOnceTheClearIsUnderWay) {
  Rig rig;
  auto store = std::make_shared<AfterDelete>(rig.store);
  rig.keeper.Store = store;
  // Held while node-tools moves on m7: only the finding's machine names it.
  ASSERT_OK(rig.keeper.OnWant("want.m7.node-tools", testing::WantOf(testing::kFp1), false));
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  f.Subject.Machine = "m7";
  ASSERT_OK(rig.Put(f));
  ASSERT_EQ(rig.keeper.Holds().size(), 1u);

  // The observer says it without the machine: the hold no longer applies,
  // and the settle that sees so (late) read the key while it was absent.
  // It stops where it drops the hold, before it works out the condition.
  Gate atDrop, goOn, deleted, finish;
  rig.store->SetHook([&](Op op, std::string_view state, std::string_view) {
    if (op == Op::Delete && state == kHeldState) {
      atDrop.Open();
      goOn.Wait();
    }
    return Error();
  });
  auto late = f;
  late.Subject.Machine.clear();
  std::thread lateRaise([&] { EXPECT_OK(rig.Put(late)); });
  atDrop.Wait();
  // Taken off only after the late thread is known to be inside it. Left in place, it could also
  // stop this thread at a delete of the held state, waiting for a gate that only this thread
  // opens.
  rig.store->SetHook(nullptr);

  // Meanwhile the key is raised and its finding goes: the clear stops just
  // after its delete.
  ASSERT_OK(rig.keeper.Settle(f.Key));
  health::Condition first = rig.Stored(f.Key);
  ASSERT_EQ(first.Count, 1);
  store->then = [&] {
    deleted.Open();
    finish.Wait();
  };
  std::thread clear([&] { EXPECT_OK(rig.Withdraw(late)); });
  deleted.Wait();
  // The late settle goes on with the key gone and the clear not yet told:
  // the record the clear wrote first refuses its write, and once the clear
  // is told it reads again and finds its finding gone.
  goOn.Open();
  // From here the two threads run in an order the test does not fix, and the result must be the
  // same either way. The checks wait for both joins.
  finish.Open();
  lateRaise.join();
  clear.join();

  EXPECT_FALSE(rig.Has(f.Key));
  EXPECT_EQ(rig.Changes(), (std::vector<std::string>{"raised", "cleared"}));
  // Count 1 in the clear, and no second raise, show that the late settle did not bring the
  // condition back from its old reading of an absent key.
  EXPECT_EQ(rig.History().back().Condition.Count, 1);
  // The next settle has nothing to do.
  const std::size_t writes = rig.store->Writes().size();
  ASSERT_OK(rig.keeper.Settle(f.Key));
  EXPECT_EQ(rig.store->Writes().size(), writes);
}

// The condition is already stored when telling starts, so a failure to tell must not fail the
// settle. The two ways of telling are tried one after the other, history first, and each failure
// leaves its own line.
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
  // The clock has not moved since the raise, so three events share one instant and only the
  // sequence keeps their history keys apart. It runs on across settles: the raise took 1, and this
  // call takes 2 for severity and 3 for words.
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
  // Counted after the test's own create. The keeper must not write over a condition it cannot
  // read, so the finding fails and the stored text stays exactly as it was.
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
  // Every read fails here, and the message names the keepers' record because that is the read the
  // settle meets first. Words are added in front, yet the cause can still be matched with is().
  EXPECT_EQ(err.text(), "reading the keepers' record of " + f.Key + ": the runtime did not answer");
  EXPECT_TRUE(is(err, down));
}

TEST(Settle, WritesNothingWhenNothingChangedAndNoEventForABodyChange) {
  Rig rig;
  auto f = MakeFinding("module", "web.node-1", "data-quiet");
  ASSERT_OK(rig.Put(f));
  rig.clock.Advance(std::chrono::seconds(30));
  ASSERT_OK(rig.Put(f));
  // Thirty seconds passed and the same finding came again, still with one write: the passing of
  // time alone is no change. A new summary below is stored as a second write but is not worth an
  // event.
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
  // Raised at the same instant as the urgent one, and its key sorts before both others. It still
  // comes last, because severity is compared first and then age; the old warning is an hour older.
  auto sameTime = MakeFinding("module", "api.node-2", "data-quiet");
  ASSERT_OK(rig.Put(sameTime));
  ASSERT_OK(rig.store->Create(kConditionsState, "module.gone.x", stdio::JsonText{"null"}));

  auto open = rig.keeper.Open();
  ASSERT_OK(open);
  std::vector<std::string> keys;
  for (const auto& c : *open) keys.push_back(c.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{urgent.Key, old.Key, sameTime.Key}));
}

// The stored text is good JSON but not a condition. Unlike a null, which is skipped, it fails the
// whole list, so a caller is not given a list that silently lacks an entry.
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
  // One condition has to be stored first, or the list would have no key to read and the failing
  // Get would never be reached.
  ASSERT_OK(rig.Put(MakeFinding("module", "web.node-1", "data-quiet")));
  const Error down = Error::New("down");
  // Listing the keys and reading a single condition are separate calls that can fail on their own.
  // Either way the store's error comes back unchanged, with no partial list.
  for (Op failing : {Op::Keys, Op::Get}) {
    rig.store->SetHook([&](Op op, std::string_view, std::string_view) { return op == failing ? down : Error(); });
    auto open = rig.keeper.Open();
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error(), down);
  }
}

}  // namespace
}  // namespace orvel::conditions

// orvel-conditions in whole scenarios: the program under the stand-in
// runtime, with the test playing the observers and the healers, and the
// runtime refusing what a real bus would, checking that every transition
// is kept in history and said on the seat exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modules/orvel-conditions/keeper/keeper_testing.h"
#include "orvel-node/runtime.h"
#include "sdk/base/testing/ok.h"
#include "sdk/health/condition.h"
#include "sdk/health/json_form.h"
#include "sdk/json/value.h"

namespace orvel::conditions {
namespace {

using namespace std::chrono_literals;
using testing::Encoded;
using testing::MakeFinding;

// Takes conditions through whole lifecycles and compares three records of each: the condition as
// stored, the changes kept in history and the events said on the seat. A test writes findings with
// Put and Withdraw, waits with AwaitSaid for a running total of events about the key, and then
// checks Stored, SaidChanges and KeptChanges. The exact comparison of those lists is what shows
// that a transition was neither lost nor doubled. Faults are armed on the runtime ahead of the
// write they should meet, or in BeforeStart when the keeper's first requests should meet them.
constexpr char kModule[] = "orvel-conditions";
// The closing dot belongs to the prefix: SaidChanges cuts off exactly this length, leaving the
// bare event name such as "condition-raised".
constexpr char kSeat[] = "orvel.seat.orvel-conditions.event.";
// The upper bound for a wait on the keeper, which has to cover its own pauses between retries in
// the tests that refuse writes.
constexpr auto kWait = 10s;

// One event as it was said on the seat.
struct Said {
  // The full subject, prefix included; it can differ in wording from the event's change, as
  // "condition-raised" does for a reopening.
  std::string subject;
  health::Event event;
};

// Derive from this to set faults before the program starts; tests that can wait until it runs arm
// them in their own body.
class ScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node::Options options;
    options.log = [](std::string_view) {};
    options.record = true;  // the tests look through every publication
    runtime_ = std::make_unique<node::Runtime>(options);
    // Called once the runtime exists, so an override can use runtime_, and before Start, so its
    // faults are in place when the keeper sends its first request.
    BeforeStart();
    ASSERT_OK(runtime_->Start(kModule, ORVEL_CONDITIONS_PROGRAM));
  }

  // Faults that must be in place before the keeper's first request.
  virtual void BeforeStart() {}

  // The state is chosen by the finding's observer, so two findings with one key but different
  // observers lie in different states and do not overwrite each other.
  static std::string FindingsOf(const health::Finding& f) { return f.Observer + ".findings"; }
  // A failed ASSERT leaves this helper but not the calling test, which goes on to its next wait.
  void Put(const health::Finding& f) { ASSERT_OK(runtime_->Put(FindingsOf(f), f.Key, Encoded(f))); }
  void Withdraw(const health::Finding& f) { ASSERT_TRUE(runtime_->Delete(FindingsOf(f), f.Key)); }

  // Every event said on the seat about `key`, oldest first.
  std::vector<Said> SaidAbout(std::string_view key) {
    // Goes through the whole record again on each call, so an index into the result stays valid as
    // later events are added at the end.
    std::vector<Said> out;
    for (const auto& p : runtime_->Publications()) {
      if (!p.subject.starts_with(kSeat)) continue;
      auto e = health::DecodeEvent(p.body);
      // Checked before the key is compared, so an undecodable event on the seat fails the test
      // even when it concerns another condition.
      EXPECT_OK(e) << p.body;
      if (e && e->Condition.Key == key) out.push_back({p.subject, *e});
    }
    return out;
  }

  // "subject change" of every event said about `key`, oldest first.
  std::vector<std::string> SaidChanges(std::string_view key) {
    std::vector<std::string> out;
    // For example, the subject "orvel.seat.orvel-conditions.event.condition-changed" with the
    // change "severity" gives "condition-changed severity".
    for (const Said& s : SaidAbout(key))
      out.push_back(s.subject.substr(std::string_view(kSeat).size()) + " " + s.event.Change);
    return out;
  }

  // The change words kept in history about `key`, in history-key order.
  std::vector<std::string> KeptChanges(std::string_view key) {
    std::vector<std::string> keys = runtime_->Keys("orvel-conditions.history");
    // The tests compare the result with the order of the transitions, so history keys have to sort
    // in the order the entries were made.
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> out;
    for (const std::string& k : keys) {
      auto entry = runtime_->Get("orvel-conditions.history", k);
      // An entry that went between listing the keys and reading it is skipped.
      if (!entry) continue;
      auto e = health::DecodeEvent(entry->Value);
      EXPECT_OK(e) << entry->Value;
      if (e && e->Condition.Key == key) out.push_back(e->Change);
    }
    return out;
  }

  // Waits until `n` events about `key` have been said.
  bool AwaitSaid(std::string_view key, std::size_t n) {
    // At least `n`, counted from the start of the test and not since the last wait. A surplus
    // event passes here and is caught by the later comparison with SaidChanges.
    return runtime_->WaitUntil([&] { return SaidAbout(key).size() >= n; }, kWait);
  }

  // Empty when the key has no entry; an entry that does not decode also comes back empty, but
  // fails the test as well.
  std::optional<health::Condition> Stored(std::string_view key) {
    auto entry = runtime_->Get("orvel-conditions.conditions", std::string(key));
    if (!entry) return std::nullopt;
    auto c = health::DecodeCondition(entry->Value);
    EXPECT_OK(c) << entry->Value;
    if (!c) return std::nullopt;
    return *c;
  }

  // For calls that should succeed: a refusal fails the test. Tests that expect a refusal use
  // CallTool directly and look at isError. After a failed call or unreadable answer an empty value
  // is returned so that the caller can go on.
  json::Value Call(std::string_view tool, std::string_view arguments, const std::string& caller = "") {
    auto answer = runtime_->CallTool(kModule, std::string(tool), arguments, caller);
    EXPECT_OK(answer) << (answer ? "" : answer.error().text());
    if (!answer) return {};
    EXPECT_FALSE(answer->isError) << answer->text;
    auto value = json::Parse(answer->text);
    EXPECT_OK(value) << answer->text;
    return value ? *value : json::Value{};
  }

  std::unique_ptr<node::Runtime> runtime_;
};

// The totals awaited run 1 raised, 2 severity, 3 cleared, 4 reopened, so event number n is found
// at index n - 1 of SaidAbout.
TEST_F(ScenarioTest, AConditionIsRaisedChangedClearedAndReopenedWithEachTransitionKeptAndSaid) {
  health::Finding f = MakeFinding("machine", "node-b", "disk-full", "urgent");
  Put(f);
  ASSERT_TRUE(AwaitSaid(f.Key, 1));
  EXPECT_EQ(Stored(f.Key)->Severity, "urgent");

  f.Severity = "warning";
  Put(f);
  ASSERT_TRUE(AwaitSaid(f.Key, 2));
  // Was carries the value the changed field had before: urgent, then warning.
  EXPECT_EQ(SaidAbout(f.Key)[1].event.Was, "urgent");
  EXPECT_EQ(Stored(f.Key)->Severity, "warning");

  Withdraw(f);
  ASSERT_TRUE(AwaitSaid(f.Key, 3));
  EXPECT_FALSE(Stored(f.Key));
  EXPECT_EQ(SaidAbout(f.Key)[2].event.Why, "its finding went");

  // Raised again at once, well within ten minutes of its clear.
  Put(f);
  ASSERT_TRUE(AwaitSaid(f.Key, 4));
  auto reopened = Stored(f.Key);
  ASSERT_TRUE(reopened);
  // The count includes the first raise, so one clear and one return give 2, with a single gap
  // between them. The gap runs from the time of the clear event to the new Raised, while First
  // keeps the time of the very first raise.
  EXPECT_EQ(reopened->Count, 2);
  ASSERT_EQ(reopened->Gaps.size(), 1u);
  EXPECT_EQ(reopened->Gaps[0].Cleared, SaidAbout(f.Key)[2].event.At);
  EXPECT_EQ(reopened->Gaps[0].Reopened, reopened->Raised);
  EXPECT_EQ(reopened->First, SaidAbout(f.Key)[0].event.Condition.Raised);

  // A reopening goes out on the same subject as a raise; the change word in the event tells the
  // two apart.
  EXPECT_EQ(SaidChanges(f.Key), (std::vector<std::string>{"condition-raised raised", "condition-changed severity",
                                                          "condition-cleared cleared", "condition-raised reopened"}));
  EXPECT_EQ(KeptChanges(f.Key), (std::vector<std::string>{"raised", "severity", "cleared", "reopened"}));
}

// First by name means by the order of the observers' names: "orvel-delivery-watchman" comes before
// "orvel-self-check" because 'd' sorts before 's', although its finding is written second.
TEST_F(ScenarioTest, TwoObserversOfOneKeyFollowTheFirstByNameAndClearOnlyWhenBothWithdraw) {
  health::Finding later = MakeFinding("machine", "node-b", "disk-full", "warning", "orvel-self-check");
  health::Finding first = MakeFinding("machine", "node-b", "disk-full", "urgent", "orvel-delivery-watchman");
  const std::string& key = first.Key;
  Put(later);
  ASSERT_TRUE(AwaitSaid(key, 1));
  Put(first);
  // The second observer does not raise the condition again: it takes over the lead, and the move
  // from warning to urgent is said as a change.
  ASSERT_TRUE(AwaitSaid(key, 2));
  EXPECT_EQ(Stored(key)->Severity, "urgent");

  // The self-check's change is not followed while the watchman reports it.
  later.Summary = "the disk is fuller";
  Put(later);
  Withdraw(first);
  // Event 3 comes from the watchman's withdrawal: the condition falls back to the self-check's
  // finding instead of clearing. That finding says warning both before and after its new summary,
  // so the outcome does not depend on which of the two writes the keeper takes first.
  ASSERT_TRUE(AwaitSaid(key, 3));
  EXPECT_EQ(Stored(key)->Severity, "warning");
  Withdraw(later);
  ASSERT_TRUE(AwaitSaid(key, 4));
  EXPECT_FALSE(Stored(key));

  EXPECT_EQ(SaidChanges(key), (std::vector<std::string>{"condition-raised raised", "condition-changed severity",
                                                        "condition-changed severity", "condition-cleared cleared"}));
  EXPECT_EQ(KeptChanges(key), (std::vector<std::string>{"raised", "severity", "severity", "cleared"}));
}

TEST_F(ScenarioTest, AnUnreadableFindingOverAValidOneLeavesTheConditionAsItStood) {
  health::Finding f = MakeFinding("machine", "node-b", "disk-full", "urgent");
  Put(f);
  ASSERT_TRUE(AwaitSaid(f.Key, 1));
  // Taken as the raw entry because the revision is needed: a rewrite with the same value would
  // still raise it.
  auto before = runtime_->Get("orvel-conditions.conditions", f.Key);
  ASSERT_TRUE(before);

  health::Finding unchecked = f;
  unchecked.Kind = "";  // fails the finding check
  std::string uncheckedText;
  health::AppendJson(uncheckedText, unchecked);
  // Written over the valid finding, in the same state and under the same key, so the keeper sees a
  // change and not a withdrawal.
  ASSERT_OK(runtime_->Put("orvel-self-check.findings", f.Key, uncheckedText));
  health::Finding elsewhere = f;
  elsewhere.Severity = "warning";  // readable, but under a state key not its own
  // The finding still names node-b while its state key says node-c. Taking it by its own key would
  // turn node-b to warning, and taking it by the state key would raise node-c; the checks below
  // rule out both.
  ASSERT_OK(runtime_->Put("orvel-self-check.findings", "machine.node-c.disk-full", Encoded(elsewhere)));
  // The same watch brings a later finding only after those two were taken.
  health::Finding next = MakeFinding("machine", "node-d", "disk-full");
  Put(next);
  ASSERT_TRUE(AwaitSaid(next.Key, 1));

  auto after = runtime_->Get("orvel-conditions.conditions", f.Key);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->Revision, before->Revision);
  EXPECT_EQ(after->Value, before->Value);
  EXPECT_FALSE(Stored("machine.node-c.disk-full"));
  // The valid finding is still the one held: a resync neither clears nor
  // changes its condition.
  EXPECT_EQ(Call("orvel-conditions.resync", "")["settled"], 2);
  // The resync settled two keys, node-b and node-d, so the misplaced node-c entry does not count.
  // Settling a condition that already matches its finding writes nothing, hence the unchanged
  // revision.
  EXPECT_EQ(runtime_->Get("orvel-conditions.conditions", f.Key)->Revision, before->Revision);
  EXPECT_EQ(SaidChanges(f.Key), (std::vector<std::string>{"condition-raised raised"}));
  EXPECT_EQ(KeptChanges(f.Key), (std::vector<std::string>{"raised"}));
}

// The silence is asked for twice: once before the condition is open, which is refused, and once
// after.
TEST_F(ScenarioTest, ASilenceNamesItsProvenCallerAndOutlivesTheFindingsChanges) {
  health::Finding f = MakeFinding("machine", "node-b", "disk-full", "urgent");
  auto refused = runtime_->CallTool(kModule, "orvel-conditions.silence",
                                    json::Value{{"key", f.Key}, {"for", "30m"}, {"why", "disk ordered"}}.dump(),
                                    "node-a.operator");
  ASSERT_OK(refused);
  EXPECT_TRUE(refused->isError);
  EXPECT_EQ(refused->text, "no condition " + f.Key + " is open");

  Put(f);
  ASSERT_TRUE(AwaitSaid(f.Key, 1));
  json::Value silenced = Call("orvel-conditions.silence",
                              json::Value{{"key", f.Key}, {"for", "30m"}, {"why", "disk ordered"}}.dump(),
                              "node-a.operator");
  // The arguments hold just key, for and why; the name comes from the caller the runtime passes
  // along with the call.
  EXPECT_EQ(silenced["silenced"]["by"], "node-a.operator");
  EXPECT_EQ(silenced["silenced"]["why"], "disk ordered");
  ASSERT_TRUE(AwaitSaid(f.Key, 2));
  // Copied out, since the vector SaidAbout returns is gone at the end of this statement.
  const health::Event told = SaidAbout(f.Key)[1].event;
  EXPECT_EQ(told.Why, "disk ordered (node-a.operator)");
  ASSERT_TRUE(told.Condition.Silenced);
  // "30m" is measured from Since, and Since equals the event's own time, so the silence and its
  // event share one moment.
  EXPECT_EQ(told.Condition.Silenced->Until - told.Condition.Silenced->Since, 30min);
  EXPECT_EQ(told.Condition.Silenced->Since, told.At);

  // A settle before its end keeps the silence.
  f.Severity = "warning";
  Put(f);
  ASSERT_TRUE(AwaitSaid(f.Key, 3));
  auto stored = Stored(f.Key);
  ASSERT_TRUE(stored);
  ASSERT_TRUE(stored->Silenced);
  // Compares the silence as a whole, so a settle that kept the reason but moved its start or end
  // would fail here.
  EXPECT_EQ(*stored->Silenced, *told.Condition.Silenced);
  EXPECT_EQ(SaidChanges(f.Key), (std::vector<std::string>{"condition-raised raised", "condition-changed silenced",
                                                          "condition-changed severity"}));
  EXPECT_EQ(KeptChanges(f.Key), (std::vector<std::string>{"raised", "silenced", "severity"}));
}

TEST_F(ScenarioTest, AResyncSettlesEveryKnownKeyAndClearsAConditionNoFindingRaises) {
  health::Finding a = MakeFinding("machine", "node-b", "disk-full");
  health::Finding b = MakeFinding("machine", "node-c", "disk-full", "urgent", "orvel-delivery-watchman");
  Put(a);
  Put(b);
  ASSERT_TRUE(AwaitSaid(a.Key, 1));
  // The two findings lie in different states and may be taken in either order, so each key is
  // awaited by itself.
  ASSERT_TRUE(AwaitSaid(b.Key, 1));
  // A condition left behind with no finding to raise it.
  health::Condition stale = Stored(a.Key).value();
  // Key and subject are changed together so that the copied condition agrees with itself; the rest
  // stays as the keeper wrote it and therefore decodes.
  stale.Key = "machine.node-z.disk-full";
  stale.Subject.ID = "node-z";
  // Put straight into the keeper's own state, so no raise is said or kept for it.
  ASSERT_OK(runtime_->Put("orvel-conditions.conditions", stale.Key, health::EncodeCondition(stale)));

  // Three keys: the two with findings, and the stale one, known only from its stored condition.
  EXPECT_EQ(Call("orvel-conditions.resync", "")["settled"], 3);
  ASSERT_TRUE(AwaitSaid(stale.Key, 1));
  EXPECT_FALSE(Stored(stale.Key));
  // A lone clear, with no raise before it, because the test and not the keeper opened this
  // condition.
  EXPECT_EQ(SaidChanges(stale.Key), (std::vector<std::string>{"condition-cleared cleared"}));
  EXPECT_EQ(SaidAbout(stale.Key)[0].event.Why, "its finding went");
  EXPECT_EQ(SaidChanges(a.Key), (std::vector<std::string>{"condition-raised raised"}));
  EXPECT_EQ(SaidChanges(b.Key), (std::vector<std::string>{"condition-raised raised"}));
  // The cleared key has dropped out, which leaves the two that still have findings.
  EXPECT_EQ(Call("orvel-conditions.resync", "")["settled"], 2);
}

TEST_F(ScenarioTest, HealersAttemptsShowOnTheConditionAndAnEscalationHandsItToTheOperator) {
  health::Finding f = MakeFinding("machine", "node-b", "data-quiet", "warning");
  Put(f);
  ASSERT_TRUE(AwaitSaid(f.Key, 1));
  health::Attempt attempt = testing::MakeAttempt(f.Key, "restarted", testing::At("2026-01-05T11:00:00Z"));
  ASSERT_OK(runtime_->Put("orvel-healers.attempts", "a1", health::EncodeAttempt(attempt)));
  ASSERT_TRUE(AwaitSaid(f.Key, 2));
  auto acted = Stored(f.Key).value();
  // The first attempt moves the resolver from "self" to the healer, and that is the change event 2
  // reports.
  EXPECT_EQ(acted.Resolver, health::ResolverHealer("restarter"));
  EXPECT_EQ(SaidAbout(f.Key)[1].event.Was, "self");
  ASSERT_EQ(acted.Tried.size(), 1u);
  EXPECT_EQ(acted.Tried[0], attempt.Tried());

  attempt.Outcome = "escalated";
  // Same key "a1", so this is the earlier attempt rewritten with a new outcome and not a second
  // attempt.
  ASSERT_OK(runtime_->Put("orvel-healers.attempts", "a1", health::EncodeAttempt(attempt)));
  // The escalation makes two changes, severity to urgent and resolver to operator, each said as
  // its own event: 2 + 2 = 4.
  ASSERT_TRUE(AwaitSaid(f.Key, 4));
  auto escalated = Stored(f.Key).value();
  EXPECT_EQ(escalated.Severity, "urgent");
  EXPECT_EQ(escalated.Resolver, "operator");
  ASSERT_EQ(escalated.Tried.size(), 1u);  // the rewritten attempt keeps the entry it made
  EXPECT_EQ(escalated.Tried[0].Outcome, "restarted");

  // The observer saying "warning" again does not undo the escalation.
  f.Summary = "still quiet";
  Put(f);
  // Waits on the stored condition because a new summary is not said on the seat: the final list
  // holds five events and none for it.
  ASSERT_TRUE(runtime_->WaitUntil([&] { return Stored(f.Key) && Stored(f.Key)->Summary == "still quiet"; }, kWait));
  EXPECT_EQ(Stored(f.Key)->Severity, "urgent");
  Withdraw(f);
  ASSERT_TRUE(AwaitSaid(f.Key, 5));
  EXPECT_EQ(SaidChanges(f.Key), (std::vector<std::string>{"condition-raised raised", "condition-changed resolver",
                                                          "condition-changed severity", "condition-changed resolver",
                                                          "condition-cleared cleared"}));
  EXPECT_EQ(KeptChanges(f.Key), (std::vector<std::string>{"raised", "resolver", "severity", "resolver", "cleared"}));
}

// Writes the runtime refuses once, each met by one lifecycle of its own key:
// none may lose or double a transition.
TEST_F(ScenarioTest, RefusedWritesAreTriedAgainWithoutLosingOrDoublingATransition) {
  struct Case {
    const char* method;
    std::int64_t code;
    const char* text;
  } cases[] = {
      {"orvel/state.create", node::kCodeChanged, "wrong last sequence"},
      {"orvel/state.create", node::kCodeFailed, "no responders"},
      {"orvel/state.update", node::kCodeChanged, "wrong last sequence"},
      {"orvel/state.update", node::kCodeFailed, "no responders"},
  };
  // The cases share one runtime and its records, so each takes a new node, node-0 to node-3, and
  // with it a key with no past.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.text);
    health::Finding f = MakeFinding("machine", "node-" + std::to_string(n++), "disk-full", "urgent");
    // Armed before the raise. The raise of a new key writes with create and a change writes with
    // update, so a create refusal meets the raise and an update refusal waits for the severity
    // change.
    runtime_->RefuseNext(c.method, 1, c.text, c.code, kModule);
    Put(f);
    ASSERT_TRUE(AwaitSaid(f.Key, 1));
    f.Severity = "warning";
    Put(f);
    ASSERT_TRUE(AwaitSaid(f.Key, 2));
    // The clear's compare-and-set write refused as well.
    runtime_->RefuseNext("orvel/state.update", 1, c.text, c.code, kModule);
    Withdraw(f);
    ASSERT_TRUE(AwaitSaid(f.Key, 3));
    EXPECT_FALSE(Stored(f.Key));
    // A transition said again on the second try would show up here as a repeated entry.
    EXPECT_EQ(SaidChanges(f.Key), (std::vector<std::string>{"condition-raised raised", "condition-changed severity",
                                                            "condition-cleared cleared"}));
    EXPECT_EQ(KeptChanges(f.Key), (std::vector<std::string>{"raised", "severity", "cleared"}));
  }
}

TEST_F(ScenarioTest, EightLostWritesAreSettledAgainAfterAWaitWithoutAResync) {
  health::Finding f = MakeFinding("machine", "node-b", "disk-full", "urgent");
  Put(f);
  ASSERT_TRUE(AwaitSaid(f.Key, 1));
  // Armed after the raise has been said, so the refusals are left for the severity change.
  runtime_->RefuseNext("orvel/state.update", 8, "wrong last sequence", node::kCodeChanged, kModule);
  f.Severity = "warning";
  Put(f);
  // Nothing else is written and no resync is called after the Put, so the second event can come
  // only from the keeper trying again by itself.
  ASSERT_TRUE(AwaitSaid(f.Key, 2));
  EXPECT_EQ(Stored(f.Key)->Severity, "warning");
  // The eight refused tries leave no mark: one change is said and one is kept.
  EXPECT_EQ(SaidChanges(f.Key), (std::vector<std::string>{"condition-raised raised", "condition-changed severity"}));
  EXPECT_EQ(KeptChanges(f.Key), (std::vector<std::string>{"raised", "severity"}));
}

// Writes the runtime refuses outright (no bus fault the library waits out),
// twice each, each met by one lifecycle of its own key: the settle is tried
// again until the refusals end, and every transition is told exactly once.
TEST_F(ScenarioTest, AWriteRefusedOutrightIsSettledAgainAndToldOnceWhenTheRefusalsEnd) {
  // Names the one write to refuse by its state and method, and says at which end of the lifecycle
  // to arm it.
  struct Case {
    const char* name;
    const char* state;
    const char* method;
    bool atClear;  // refused at the clear, else at the raise
  };
  const Case cases[] = {
      {"the raise's create", "conditions", "orvel/state.create", false},
      {"the raise's history entry", "history", "orvel/state.create", false},
      {"the clear's null", "conditions", "orvel/state.update", true},
      {"the clear's delete", "conditions", "orvel/state.delete", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    health::Finding f = MakeFinding("machine", "node-" + std::to_string(n++), "disk-full", "urgent");
    // The counter runs on over the cases, so each compares with its own start: the second case
    // begins at 2 and is done at 4.
    const std::int64_t refusedBefore = runtime_->FaultsApplied();
    auto refuse = [&] {
      runtime_->RefuseNextIn(c.state, c.method, 2, std::string(c.state) + " is full", node::kCodeFailed, kModule);
    };
    if (!c.atClear) refuse();
    Put(f);
    ASSERT_TRUE(AwaitSaid(f.Key, 1));
    // Awaited apart from the event, since a refused history entry may be written after the raise
    // has been said.
    ASSERT_TRUE(runtime_->WaitUntil([&] { return KeptChanges(f.Key).size() == 1; }, kWait));
    // Armed only now that the raise is both said and kept, so its writes cannot use up refusals
    // meant for the clear.
    if (c.atClear) refuse();
    Withdraw(f);
    ASSERT_TRUE(AwaitSaid(f.Key, 2));
    ASSERT_TRUE(runtime_->WaitUntil([&] { return KeptChanges(f.Key).size() == 2; }, kWait));
    // The clear is told once its null stands (no condition is open then),
    // so the retries may still be removing that null.
    ASSERT_TRUE(runtime_->WaitUntil(
        [&] {
          // Reads the raw entry and not Stored, so a remaining null counts as still there. Leaving
          // earlier could let the next Put land on that null, or let an unspent refusal spill over
          // into a later write.
          return runtime_->FaultsApplied() - refusedBefore == 2 && !runtime_->Get("orvel-conditions.conditions", f.Key);
        },
        kWait))
        << "both refusals met, no null left behind";

    // The clear is remembered, so the finding coming back reopens it.
    Put(f);
    ASSERT_TRUE(AwaitSaid(f.Key, 3));
    // The retried clear counted once: one raise and one reopening make 2.
    EXPECT_EQ(Stored(f.Key)->Count, 2);
    EXPECT_EQ(SaidChanges(f.Key), (std::vector<std::string>{"condition-raised raised", "condition-cleared cleared",
                                                            "condition-raised reopened"}));
    ASSERT_TRUE(runtime_->WaitUntil([&] { return KeptChanges(f.Key).size() == 3; }, kWait));
    EXPECT_EQ(KeptChanges(f.Key), (std::vector<std::string>{"raised", "cleared", "reopened"}));
  }
}

// A number no double holds in a tool's arguments reads as its text where the
// tool reads it; every other member reads as given.
TEST_F(ScenarioTest, ANumberNoDoubleHoldsInAToolsArgumentsIsReadAsItsText) {
  health::Finding f = MakeFinding("machine", "node-b", "disk-full", "urgent");
  Put(f);
  ASSERT_TRUE(AwaitSaid(f.Key, 1));
  // A 1 and 400 zeros, that is 10 to the power 400, written without an exponent; the largest
  // double is about 1.8e308.
  const std::string digits401 = "1" + std::string(400, '0');
  // The arguments are joined as text so that the numbers reach the tool exactly as spelled,
  // including the capital E in "-1E400".
  const std::string key = R"("key":")" + f.Key + R"(")";
  struct Case {
    std::string tool;
    std::string arguments;
    std::string refusal;                            // empty: answered
    // Left null where a refusal is expected, because the loop moves on before calling it.
    std::function<void(const json::Value&)> check;  // of the answer
  };
  // The order matters. The cases share one condition, and the history case expects a single entry,
  // the raise, so the silence that succeeds must come after it; the earlier silences are refused
  // and keep nothing. The numbers given for "scope" and "cause" show that such a member does not
  // disturb the others.
  const std::vector<Case> cases = {
      {"orvel-conditions.silence", "{" + key + R"(,"for":1e400,"why":"disk ordered"})",
       R"("1e400" is not a duration: 30m, 4h or 2d)", nullptr},
      {"orvel-conditions.silence", "{" + key + R"(,"for":-1E400,"why":"disk ordered"})",
       R"("-1E400" is not a duration: 30m, 4h or 2d)", nullptr},
      {"orvel-conditions.conditions", R"({"severity":1e309})", R"(a severity is urgent or warning, not "1e309")",
       nullptr},
      {"orvel-conditions.conditions", "{" + key + R"(,"scope":)" + digits401 + "}", "",
       [&](const json::Value& v) { EXPECT_EQ(v["key"], f.Key); }},
      {"conditions_history", "{" + key + R"(,"limit":1e400})", "",
       [&](const json::Value& v) {
         // A failed ASSERT ends this check alone; the loop goes on with the next case.
         ASSERT_TRUE(v.is_array()) << v.dump();
         ASSERT_EQ(v.size(), 1u);  // the limit read as its text is no number: 50
         EXPECT_EQ(v[0]["change"], "raised");
       }},
      {"orvel-conditions.silence", "{" + key + R"(,"for":"30m","why":"disk ordered","cause":1e400})", "",
       [&](const json::Value& v) {
         EXPECT_EQ(v["silenced"]["by"], "node-a.operator");
         EXPECT_EQ(v["silenced"]["why"], "disk ordered");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    auto answer = runtime_->CallTool(kModule, c.tool, c.arguments, "node-a.operator");
    ASSERT_OK(answer);
    if (!c.refusal.empty()) {
      EXPECT_TRUE(answer->isError);
      EXPECT_EQ(answer->text, c.refusal);
      // A refusal is plain text, so there is no JSON to parse or check.
      continue;
    }
    ASSERT_FALSE(answer->isError) << answer->text;
    auto value = json::Parse(answer->text);
    ASSERT_OK(value) << answer->text;
    c.check(*value);
  }
}

// The runtime refuses every watch of the keeper for now.
class RefusedWatchTest : public ScenarioTest {
 protected:
  void BeforeStart() override {
    // Far more refusals than the eight inputs the test names, so a watch asked for again is still
    // refused while the test looks.
    runtime_->RefuseNext("orvel/state.watch", 100, "no such state", node::kCodeFailed, kModule);
  }
};

TEST_F(RefusedWatchTest, AnObserverWhoseFindingsCannotBeWatchedIsBlind) {
  // The healers stand here twice because their findings and their attempts are separate inputs,
  // each blind by itself.
  const std::vector<std::string> blindOnes = {
      "orvel-delivery-watchman", "orvel-self-check", "orvel-healers",         "orvel-provisioner", "messenger",
      "artifact-store-tools",    "orvel-config",     "orvel-healers attempts"};
  // Declared outside the wait so that the last answer is at hand both for the failure message and
  // for the checks after it.
  json::Value inputs;
  ASSERT_TRUE(runtime_->WaitUntil(
      [&] {
        inputs = Call("conditions_inputs", "");
        for (const std::string& o : blindOnes) {
          // The inputs may turn blind one after another, so an answer that lacks one of them means
          // asking again, not failing.
          if (!inputs["blind"].contains(o)) return false;
        }
        return true;
      },
      kWait))
      << inputs.dump();
  for (const std::string& o : blindOnes) {
    // The reason shown for a blind input is the text of the runtime's refusal, unchanged.
    EXPECT_EQ(inputs["blind"][o], "no such state") << o;
  }
}

}  // namespace
}  // namespace orvel::conditions

/*
 * Checks the JSON form of conditions, events and attempts against exact texts, then by writing,
 * reading back and comparing. FullCondition and its expected text kFullConditionMembers are a pair
 * that the event tests extend, so a change to one needs the same change in the other. Later tests
 * feed in odd but accepted texts, members of the wrong type, damaged bytes and loosely written
 * instants. Refusals are mostly compared by the error's wording, which names the path to the bad
 * member.
 */
#include "sdk/health/json_form.h"

#include <limits>

#include <gtest/gtest.h>

#include "sdk/base/testing/ok.h"
#include "sdk/health/condition.h"
#include "sdk/health/test_records.h"

namespace orvel::health {
namespace {

using testing::At;

// A condition with every field set, as the keeper keeps one after a reopening
// and a healer's attempt.
Condition FullCondition() {
  Condition c;
  c.Key = "machine.node-7.disk-full";
  c.Kind = "disk-full";
  c.Subject = {"machine", "node-7", "node-7", {"node-8", "node-9"}};
  c.Severity = "urgent";
  c.Summary = "the disk is full";
  c.Headline = "Disk full";
  c.Explanation = "/var is at 100%";
  c.Resolved = "when space is free";
  c.Needs = "space";
  // The arguments are given as z then a, with "<2>" inside, so that the expected text shows the
  // keys sorted and the signs escaped. The empty last field is the level, which the text leaves
  // out.
  c.Actions = {{"Clean", "machine.clean", "node-7", {{"z", "1"}, {"a", "<2>"}}, ""}};
  c.Evidence = {{At("2026-01-05T10:05:00Z"), "100%"}};
  c.Source = "S9";
  c.Raised = At("2026-01-05T10:04:00Z");
  c.LastObserved = At("2026-01-05T10:05:00Z");
  c.First = At("2026-01-05T09:00:00Z");
  c.Gaps = {{At("2026-01-05T09:30:00Z"), At("2026-01-05T10:04:00Z")}};
  c.Observations = 1;
  c.Count = 2;
  c.Tried = {{At("2026-01-05T10:04:30Z"), "clean", "escalated: no luck", "healer cleaner"}};
  c.Resolver = "operator";
  c.Silenced = Silence{At("2026-01-05T12:00:00Z"), "node-1.ops", "known", At("2026-01-05T10:06:00Z")};
  c.Epoch = std::numeric_limits<std::uint64_t>::max();
  c.LooksUnread = "yes";
  return c;
}

// Kept without braces so that the condition test can close it at once and the event test can go on
// with the event's own members. It is compared byte for byte, so order and spacing count.
constexpr std::string_view kFullConditionMembers =
    R"("key":"machine.node-7.disk-full","kind":"disk-full",)"
    R"("subject":{"scope":"machine","id":"node-7","machine":"node-7","also":["node-8","node-9"]},)"
    R"("severity":"urgent","summary":"the disk is full","headline":"Disk full","explanation":"/var is at 100%",)"
    R"("resolved":"when space is free","needs":"space",)"
    R"("actions":[{"label":"Clean","verb":"machine.clean","machine":"node-7","arguments":{"a":"\u003c2\u003e","z":"1"}}],)"
    R"("evidence":[{"at":"2026-01-05T10:05:00Z","said":"100%"}],"source":"S9",)"
    R"("raised":"2026-01-05T10:04:00Z","last-observed":"2026-01-05T10:05:00Z","first":"2026-01-05T09:00:00Z",)"
    R"("gaps":[{"cleared":"2026-01-05T09:30:00Z","reopened":"2026-01-05T10:04:00Z"}],)"
    R"("observations":1,"count":2,)"
    R"("tried":[{"at":"2026-01-05T10:04:30Z","what":"clean","outcome":"escalated: no luck","by":"healer cleaner"}],)"
    R"("resolver":"operator",)"
    R"("silenced":{"until":"2026-01-05T12:00:00Z","by":"node-1.ops","why":"known","since":"2026-01-05T10:06:00Z"},)"
    R"("epoch":18446744073709551615,"looks-unread":"yes")";

TEST(ConditionJson, WritesEveryFieldInOrder) {
  EXPECT_EQ(EncodeCondition(FullCondition()), "{" + std::string(kFullConditionMembers) + "}");
}

// Zero instants differ by member: "raised" and "last-observed" are written as year 1, "first" is
// left out. Of the lists, "actions" gives [], "evidence" gives null, and "gaps", "tried" and the
// subject's "also" vanish.
TEST(ConditionJson, OmissionRulesOfAnEmptyCondition) {
  EXPECT_EQ(EncodeCondition(Condition{}),
            R"({"key":"","kind":"","subject":{"scope":"","id":""},"severity":"","summary":"","headline":"",)"
            R"("explanation":"","resolved":"","needs":"","actions":[],"evidence":null,"source":"",)"
            R"("raised":"0001-01-01T00:00:00Z","last-observed":"0001-01-01T00:00:00Z","observations":0,"count":0,)"
            R"("resolver":"","silenced":null,"epoch":0})");
}

TEST(ConditionJson, ReadsBackWhatItWrote) {
  Condition c = FullCondition();
  auto back = DecodeCondition(EncodeCondition(c));
  ASSERT_OK(back);
  EXPECT_EQ(*back, c);

  // The zero record takes the other paths: null for the evidence and the silence, year 1 for two
  // instants, and members left out. Each must come back as the empty value it stood for.
  auto empty = DecodeCondition(EncodeCondition(Condition{}));
  ASSERT_OK(empty);
  EXPECT_EQ(*empty, Condition{});
}

TEST(ConditionJson, ReadsLeniently) {
  // Names come in other letter case, and "unknown" holds nested values that must be passed over.
  // 12:00:00.5 at +02:00 is 10:00:00.5 in UTC. 9007199254740993 is 2^53 + 1, which a double would
  // round to 9007199254740992.
  auto c = DecodeCondition(
      R"({"KEY":"k","Last-Observed":"2026-01-05T12:00:00.5+02:00","EPOCH":9007199254740993,"silenced":null,)"
      R"("Tried":[null,{"AT":"2026-01-05T10:00:00Z"}],"unknown":[{"deep":true}],"count":3})");
  ASSERT_OK(c);
  EXPECT_EQ(c->Key, "k");
  EXPECT_EQ(c->LastObserved, At("2026-01-05T10:00:00.5Z")) << "an offset is taken to UTC";
  EXPECT_EQ(c->Epoch, 9007199254740993u) << "exact past 2^53";
  EXPECT_FALSE(c->Silenced);
  // Stops on a wrong size, as the lines below index the list. The null element still counts as a
  // record, so there are two.
  ASSERT_EQ(c->Tried.size(), 2u);
  EXPECT_EQ(c->Tried[0], Tried{});
  EXPECT_EQ(c->Tried[1].At, At("2026-01-05T10:00:00Z"));
  EXPECT_EQ(c->Count, 3);

  auto null = DecodeCondition(" null ");
  ASSERT_OK(null);
  EXPECT_EQ(*null, Condition{});
}

// Each level that an error passes through puts its own words in front, so a bad "until" inside
// "silenced" is reported from the outside in. List elements are named by their index, from 0. Year
// 9999 is well formed but lies past what Instant holds, so it gets the same refusal as "tomorrow".
TEST(ConditionJson, RefusesMembersOfTheWrongType) {
  struct Case {
    std::string json, message;
  } cases[] = {
      {R"({"epoch":-1})", "json: the member \"epoch\": json: a number is not an unsigned integer"},
      // Past 64 bits: refused, in words the JSON reader chooses.
      {R"({"epoch":18446744073709551616})", ""},
      {R"({"count":"2"})", "json: the member \"count\": json: a text is not an integer"},
      {R"({"silenced":"yes"})", "json: the member \"silenced\": json: a text is not an object"},
      {R"({"silenced":{"until":"tomorrow"}})",
       "json: the member \"silenced\": json: the member \"until\": json: the text \"tomorrow\" is not an RFC 3339 "
       "instant this reader holds"},
      {R"({"raised":"9999-12-31T23:59:59Z"})",
       "json: the member \"raised\": json: the text \"9999-12-31T23:59:59Z\" is not an RFC 3339 instant this reader "
       "holds"},
      {R"({"gaps":[{"cleared":true}]})",
       "json: the member \"gaps\": json: the element 0: json: the member \"cleared\": json: a boolean is not an "
       "instant"},
      {R"({"actions":[[]]})", "json: the member \"actions\": json: the element 0: json: an array is not an object"},
      {"[]", "json: the value is not an object"},
  };
  for (const auto& c : cases) {
    auto got = DecodeCondition(c.json);
    ASSERT_FALSE(got) << c.json;
    // An empty message marks a case whose exact words are not fixed here; only the "json: " prefix
    // is required.
    if (c.message.empty()) {
      EXPECT_TRUE(got.error().text().starts_with("json: ")) << got.error().text();
    } else {
      EXPECT_EQ(got.error().text(), c.message) << c.json;
    }
  }
}

TEST(Instants, GoZeroTimeReadsAsTheZeroInstant) {
  // One nanosecond is the smallest step that nine digits can write, and it must survive both
  // reading and writing. The year 1 text must give Instant{} rather than a refusal.
  auto c = DecodeCondition(R"({"raised":"0001-01-01T00:00:00Z","first":"2026-01-05T10:00:00.000000001Z"})");
  ASSERT_OK(c);
  EXPECT_EQ(c->Raised, Instant{});
  EXPECT_EQ(c->First, At("2026-01-05T10:00:00Z") + Nanos(1));
  EXPECT_NE(EncodeCondition(*c).find(R"("first":"2026-01-05T10:00:00.000000001Z")"), std::string::npos);
}

Event ClearedEvent() {
  Event e;
  e.Condition = FullCondition();
  e.Name = "condition-cleared";
  e.At = At("2026-01-05T11:00:00.75Z");
  e.Change = "cleared";
  e.Why = "its finding went";
  e.Cleared = e.At;
  e.Show = ShowKeeper(e.Condition.Key);
  return e;
}

TEST(EventJson, ConditionKeysFirstThenTheEventsOwn) {
  EXPECT_EQ(EncodeEvent(ClearedEvent()),
            "{" + std::string(kFullConditionMembers) +
                R"(,"event":"condition-cleared","at":"2026-01-05T11:00:00.75Z","change":"cleared",)"
                R"("why":"its finding went","cleared":"2026-01-05T11:00:00.75Z",)"
                R"("show":"orvel-conditions.conditions key=machine.node-7.disk-full"})");

  // The compared ending begins at "epoch":0 to show that an empty "looks-unread" leaves no trace
  // before "event". Why and Cleared are unset, so their keys are missing too.
  Event changed;
  changed.Condition.Key = "k";
  changed.Name = "condition-changed";
  changed.At = At("2026-01-05T11:00:00Z");
  changed.Change = "severity";
  changed.Was = "warning";
  changed.Show = ShowKeeper("k");
  std::string text = EncodeEvent(changed);
  EXPECT_TRUE(text.ends_with(R"("epoch":0,"event":"condition-changed","at":"2026-01-05T11:00:00Z",)"
                             R"("change":"severity","was":"warning","show":"orvel-conditions.conditions key=k"})"))
      << text;
}

TEST(EventJson, ReadsBackWhatItWrote) {
  Event e = ClearedEvent();
  auto back = DecodeEvent(EncodeEvent(e));
  ASSERT_OK(back);
  EXPECT_EQ(*back, e);

  // The second round swaps what is present: Cleared and Why go, Was comes, so the three are read
  // back both set and left out.
  e.Cleared.reset();
  e.Why.clear();
  e.Was = "words before";
  back = DecodeEvent(EncodeEvent(e));
  ASSERT_OK(back);
  EXPECT_EQ(*back, e);

  // A number fails even for an optional instant: only null or absence means none.
  auto bad = DecodeEvent(R"({"key":"k","cleared":5})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "json: the member \"cleared\": json: a number is not an instant");
}

TEST(AttemptJson, WritesAndReads) {
  Attempt a;
  a.Healer = "restarter";
  a.Condition = "module.node-1.x.crashed";
  a.Kind = "crashed";
  a.BudgetKey = "node-1.x";
  a.Act = "restart";
  a.Outcome = "escalated";
  a.Begun = At("2026-01-05T10:00:00Z");
  EXPECT_EQ(EncodeAttempt(a),
            R"({"healer":"restarter","condition":"module.node-1.x.crashed","kind":"crashed","budget-key":"node-1.x",)"
            R"("act":"restart","outcome":"escalated","begun":"2026-01-05T10:00:00Z"})");
  a.Said = "gave up";
  a.Finished = Instant{};  // a finished instant of zero is still written
  EXPECT_TRUE(EncodeAttempt(a).ends_with(
      R"("outcome":"escalated","said":"gave up","begun":"2026-01-05T10:00:00Z","finished":"0001-01-01T00:00:00Z"})"));
  auto back = DecodeAttempt(EncodeAttempt(a));
  ASSERT_OK(back);
  // A Finished that holds the zero instant must come back present, not absent; comparing the whole
  // record checks that.
  EXPECT_EQ(*back, a);

  auto read = DecodeAttempt(R"({"Budget-Key":"b","finished":null,"HEALER":"h"})");
  ASSERT_OK(read);
  EXPECT_EQ(read->BudgetKey, "b");
  EXPECT_EQ(read->Healer, "h");
  EXPECT_FALSE(read->Finished);

  auto bad = DecodeAttempt(R"({"begun":{}})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "json: the member \"begun\": json: an object is not an instant");
}

}  // namespace
}  // namespace orvel::health

namespace orvel::health {
namespace {

// Every prefix of a record and every byte replaced by a few troublemakers.
std::vector<std::string> Damaged(const std::string& text) {
  std::vector<std::string> damaged;
  // Runs from the empty text up to all but the last byte. With the four replacements per byte
  // below, a text of N bytes gives 5N damaged ones.
  for (std::size_t n = 0; n < text.size(); ++n) damaged.push_back(text.substr(0, n));
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A quote opens or ends a text early, a brace opens an object, a backslash starts an escape
    // and 0xff never occurs in valid UTF-8. Where the byte is already a quote, the copy equals the
    // original and still reads.
    for (char c : {'"', '{', '\\', '\xff'}) {
      std::string copy = text;
      copy[i] = c;
      damaged.push_back(std::move(copy));
    }
  }
  return damaged;
}

// Each damaged text either fails to read or reads into a record that writes
// and reads back the same.
template <class T, class Decode, class Encode>
int ReadConsistently(const std::string& text, Decode decode, Encode encode) {
  int read = 0;
  for (const auto& bytes : Damaged(text)) {
    Result<T> got = decode(bytes);
    if (!got) continue;
    ++read;
    Result<T> again = decode(encode(*got));
    EXPECT_OK(again) << bytes;
    // EXPECT does not stop the function, and ASSERT cannot be used in one that returns an int, so
    // this guards against using a failed result.
    if (again) {
      EXPECT_EQ(*again, *got) << bytes;
    }
  }
  return read;
}

TEST(DamagedInput, FailsOrReadsConsistently) {
  // A count above zero shows that the comparison ran at all; without it, a decoder that refused
  // everything would pass.
  EXPECT_GT(ReadConsistently<Condition>(EncodeCondition(FullCondition()), DecodeCondition, EncodeCondition), 0);
  EXPECT_GT(ReadConsistently<Event>(EncodeEvent(ClearedEvent()), DecodeEvent, EncodeEvent), 0);
  Attempt a{"restarter",
            "module.node-1.x.crashed",
            "crashed",
            "node-1.x",
            "restart",
            "escalated",
            "gave up",
            At("2026-01-05T10:00:00Z"),
            At("2026-01-05T10:01:00.5Z")};
  EXPECT_GT(ReadConsistently<Attempt>(EncodeAttempt(a), DecodeAttempt, EncodeAttempt), 0);
}

}  // namespace
}  // namespace orvel::health

namespace orvel::health {
namespace {

// Every record reads its instants in the one form they are written in; the
// looser texts a Go parser would also take are refused in each of them.
TEST(JsonFormInstants, LooserInstantTextsAreRefusedInEveryRecord) {
  // In turn: an hour of one digit, an offset of 24 hours, a comma before the fraction, an offset
  // with 60 minutes.
  for (const std::string loose :
       {"2026-01-05T1:00:00Z", "2026-01-05T10:00:00+24:00", "2026-01-05T10:00:00,5Z", "2026-01-05T10:00:00+23:60"}) {
    // The innermost words are the same for all three records; each check adds the members on the
    // way. Raised is a plain instant, finished an optional one, and until sits in an optional
    // record.
    const std::string refusal = "json: the text \"" + loose + "\" is not an RFC 3339 instant this reader holds";
    auto c = DecodeCondition(R"({"key":"k","raised":")" + loose + R"("})");
    ASSERT_FALSE(c) << loose;
    EXPECT_EQ(c.error().text(), "json: the member \"raised\": " + refusal);
    auto a = DecodeAttempt(R"({"healer":"h","finished":")" + loose + R"("})");
    ASSERT_FALSE(a) << loose;
    EXPECT_EQ(a.error().text(), "json: the member \"finished\": " + refusal);
    auto e = DecodeEvent(R"({"key":"k","silenced":{"until":")" + loose + R"("}})");
    ASSERT_FALSE(e) << loose;
    EXPECT_EQ(e.error().text(), "json: the member \"silenced\": json: the member \"until\": " + refusal);
  }
  // The form every writer writes still reads, with or without a fraction
  // and in any zone.
  auto c = DecodeCondition(R"({"raised":"2026-01-05T11:00:00.5+01:00","first":"0001-01-01T00:00:00Z"})");
  ASSERT_OK(c);
  // 11:00:00.5 at +01:00 is 10:00:00.5 in UTC.
  EXPECT_EQ(c->Raised, testing::At("2026-01-05T10:00:00.5Z"));
  EXPECT_EQ(c->First, Instant{});
}

}  // namespace
}  // namespace orvel::health

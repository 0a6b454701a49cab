/*
 * Pins the JSON form of the views records from both sides. JSON texts go through DecodeAnswer or
 * DecodeEvent and are compared with expected fields or error texts, while structs filled in by
 * hand go through the Encode functions and are compared with exact bytes. Answers and events also
 * make the round trip, encoded and then decoded, which ties the two sides together. The tests
 * share no state, so they can run in any order, and the error texts and member order they spell
 * out are part of what callers see.
 */
#include "views/views.h"

#include <gtest/gtest.h>

#include "sdk/base/testing/ok.h"
#include "sdk/gofmt/instant.h"

namespace orvel::views {
namespace {

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A bad text is
// therefore reported, but the calling test carries on with whatever t holds.
Instant At(std::string_view text) {
  Instant t;
  EXPECT_TRUE(gofmt::ParseRfc3339(text, t)) << text;
  return t;
}

TEST(DecodeAnswer, ReadsEveryMemberAndKeepsRawValuesByteForByte) {
  // The input is untidy on purpose: "OWNER" must still reach Owner, and "unknown" must be skipped
  // without an error.
  auto a = DecodeAnswer(
      R"({"v":1,"OWNER":"orvel-delivery-assigner","state":"wants","revision":18446744073709551615,)"
      R"("created":"2026-01-05T10:00:00.5Z","values":{"a":{"n": 1.50},"b":[ 1,2 ],"c":null,"a":"later"},)"
      R"("next":"p2","at":"2026-01-05T10:01:00Z","unknown":{"x":1}})");
  ASSERT_OK(a);
  EXPECT_EQ(a->V, 1);
  EXPECT_EQ(a->Owner, "orvel-delivery-assigner");
  EXPECT_EQ(a->State, "wants");
  // This is 2^64 - 1, the largest unsigned 64-bit value. A double cannot hold it exactly, so a
  // decoder that passed numbers through floating point would fail here.
  EXPECT_EQ(a->Revision, 18446744073709551615u);
  EXPECT_EQ(a->Created, At("2026-01-05T10:00:00.5Z"));
  // A repeated key takes its last value; null stays the raw text null.
  EXPECT_EQ(a->Values, (std::map<std::string, json::Raw>{{"a", R"("later")"}, {"b", "[ 1,2 ]"}, {"c", "null"}}));
  EXPECT_EQ(a->Next, "p2");
  EXPECT_EQ(a->At, At("2026-01-05T10:01:00Z"));
}

TEST(DecodeAnswer, WithoutValuesHoldsAnEmptyPicture) {
  for (const char* text : {R"({"v":1,"revision":3})", R"({"v":1,"revision":3,"values":null})"}) {
    auto a = DecodeAnswer(text);
    ASSERT_OK(a) << text;
    EXPECT_TRUE(a->Values.empty()) << text;
    EXPECT_EQ(a->Revision, 3u);
  }
}

TEST(Decode, RefusesWhatIsNotAVersionOneRecord) {
  // Has ": " in the middle but not at its end, so the loop below compares it in full.
  const std::string version = "views: unknown value version: this reader reads 1";
  const std::string shape = "views: value does not fit its shape: ";
  struct Case {
    const char* text;
    std::string message;  // the whole text, or its beginning when it ends in ": "
  } cases[] = {
      {"", shape},
      {"{", shape},
      {"[1]", shape},
      {R"("text")", shape},
      {R"({"v":"1"})", shape + "json: the member \"v\": "},
      {R"({"v":1.5})", shape + "json: the member \"v\": "},
      {"null", version},
      {"{}", version},
      {R"({"v":null,"revision":3})", version},
      {R"({"v":0})", version},
      // The version is looked at before anything else.
      {R"({"v":2,"revision":"not a number"})", version},
      {R"({"v":1,"revision":"3"})", shape + "json: the member \"revision\": "},
      {R"({"v":1,"revision":-1})", shape + "json: the member \"revision\": "},
      {R"({"v":1,"created":"yesterday"})", shape + "json: the member \"created\": "},
      {R"({"v":1,"values":[1]})", shape + "json: the member \"values\": json: an array is not an object"},
      {R"({"v":1,"next":7})", shape + "json: the member \"next\": "},
  };
  for (const auto& c : cases) {
    auto a = DecodeAnswer(c.text);
    ASSERT_FALSE(a) << c.text;
    const std::string& got = a.error().text();
    // A prefix must be followed by some cause, hence the size check: shape alone, with nothing
    // after it, would fail. The "values" row ends in "not an object" and is compared whole.
    if (c.message.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.message) && got.size() > c.message.size()) << c.text << " -> " << got;
    } else {
      EXPECT_EQ(got, c.message) << c.text;
    }
  }
}

TEST(Decode, AShapeErrorWrapsItsCause) {
  auto a = DecodeAnswer(R"({"v":1,"revision":"3"})");
  ASSERT_FALSE(a);
  EXPECT_FALSE(a.error().cause().ok());
  // The text would look the same if the cause were only pasted into it. This checks that the cause
  // can still be found through the error chain.
  EXPECT_TRUE(is(a.error(), a.error().cause()));
}

TEST(DecodeEvent, ReadsEveryMember) {
  auto e = DecodeEvent(
      R"({"v":1,"owner":"o","state":"wants","key":"node-1.web","revision":11,"created":"2026-01-05T10:00:00Z",)"
      R"("Deleted":true,"value":{ "x" : 1 },"gap":true})");
  ASSERT_OK(e);
  // Filled by position, so reordering the members of Event changes what this line means.
  Event want{1, "o", "wants", "node-1.web", 11, At("2026-01-05T10:00:00Z"), true, R"({ "x" : 1 })", true};
  EXPECT_EQ(*e, want);
}

TEST(DecodeEvent, NeedsAStateAKeyAndARevision) {
  // The first three texts each drop one required member. The fourth has a revision of 0, which
  // counts as none.
  for (const char* text : {
           R"({"v":1,"key":"k","revision":1})",
           R"({"v":1,"state":"s","revision":1})",
           R"({"v":1,"state":"s","key":"k"})",
           R"({"v":1,"state":"s","key":"k","revision":0})",
       }) {
    auto e = DecodeEvent(text);
    ASSERT_FALSE(e) << text;
    EXPECT_EQ(e.error().text(), "views: an event names no state, key or revision") << text;
  }
  // Complete apart from its version, so the refusal must come from the version check.
  auto e = DecodeEvent(R"({"v":2,"state":"s","key":"k","revision":1})");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "views: unknown value version: this reader reads 1");
}

TEST(Encode, WritesFieldOrderWithItsOmissions) {
  // The map sorts its keys, so "a<" is written before "b" although it is listed second. The < in
  // the key is escaped, while the raw value keeps its inner space. An empty Next is left out, but
  // a zero At is still written, as year 1.
  Answer a{1, "o", "wants", 10, At("2026-01-05T10:00:00Z"), {{"b", "2"}, {"a<", R"({"x": 1})"}}, "", Instant{}};
  EXPECT_EQ(EncodeAnswer(a), R"({"v":1,"owner":"o","state":"wants","revision":10,"created":"2026-01-05T10:00:00Z",)"
                             R"("values":{"a\u003c":{"x": 1},"b":2},"at":"0001-01-01T00:00:00Z"})");
  a.Next = "p2";
  // Unlike an empty Next, an empty map stays in the output, as {}.
  a.Values.clear();
  EXPECT_EQ(EncodeAnswer(a), R"({"v":1,"owner":"o","state":"wants","revision":10,"created":"2026-01-05T10:00:00Z",)"
                             R"("values":{},"next":"p2","at":"0001-01-01T00:00:00Z"})");

  Event e{1, "o", "wants", "k", 11, At("2026-01-05T10:00:00.25Z"), false, "", false};
  EXPECT_EQ(EncodeEvent(e),
            R"({"v":1,"owner":"o","state":"wants","key":"k","revision":11,"created":"2026-01-05T10:00:00.25Z"})");
  // The false flags and the empty Value were left out above; once set, they appear. Value is raw
  // JSON, so [1] is written without quotes.
  e.Deleted = e.Gap = true;
  e.Value = "[1]";
  EXPECT_EQ(EncodeEvent(e),
            R"({"v":1,"owner":"o","state":"wants","key":"k","revision":11,"created":"2026-01-05T10:00:00.25Z",)"
            R"("deleted":true,"value":[1],"gap":true})");

  // Zero counts and a false Raised are still written, while unset instants, Why and Error drop
  // out. An Answer's zero At, by contrast, is kept.
  Status s;
  s.Owner = "o";
  s.Tool = "o.read";
  s.State = "wants";
  EXPECT_EQ(
      EncodeStatus(s),
      R"({"owner":"o","tool":"o.read","state":"wants","revision":0,"keys":0,"asks":0,"by-hand":0,"raised":false})");
  s.Revision = 10;
  s.Created = At("2026-01-05T10:00:00Z");
  s.Keys = 2;
  s.Asked = At("2026-01-05T10:01:00Z");
  s.Answered = At("2026-01-05T10:01:00.5Z");
  s.Asks = 3;
  s.ByHand = 1;
  s.Raised = true;
  s.Why = "by hand: the operator asked";
  s.Error = "no responders";
  EXPECT_EQ(EncodeStatus(s),
            R"({"owner":"o","tool":"o.read","state":"wants","revision":10,"created":"2026-01-05T10:00:00Z",)"
            R"("keys":2,"asked":"2026-01-05T10:01:00Z","answered":"2026-01-05T10:01:00.5Z","asks":3,"by-hand":1,)"
            R"("raised":true,"why":"by hand: the operator asked","error":"no responders"})");
}

TEST(Encode, ReadsBackAsTheSameRecord) {
  // Nine fractional digits check that encoding and decoding keep full nanoseconds.
  Answer a{1,
           "o",
           "wants",
           7,
           At("2026-01-05T10:00:00.123456789Z"),
           {{"k", R"({"deep":[1,{"x":null}]})"}},
           "c",
           At("2026-01-05T10:00:01Z")};
  auto back = DecodeAnswer(EncodeAnswer(a));
  ASSERT_OK(back);
  EXPECT_EQ(*back, a);
  // Value holds raw JSON, so the quotes belong to it. Gap is false and thus not written, and must
  // read back as false from its absence.
  Event e{1, "o", "wants", "k", 8, At("2026-01-05T10:00:00Z"), true, R"("v")", false};
  auto eback = DecodeEvent(EncodeEvent(e));
  ASSERT_OK(eback);
  EXPECT_EQ(*eback, e);
}

}  // namespace
}  // namespace orvel::views

namespace orvel::views {
namespace {

TEST(Decode, RefusesLooserInstantTexts) {
  // ISO 8601 allows a comma before the fraction, but RFC 3339 takes only a dot, so the otherwise
  // valid instant must be refused.
  auto a = DecodeAnswer(R"({"v":1,"owner":"o","state":"s","created":"2026-01-05T10:00:00,5Z"})");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().text(),
            "views: value does not fit its shape: json: the member \"created\": json: the text "
            "\"2026-01-05T10:00:00,5Z\" is not an RFC 3339 instant this reader holds");
}

}  // namespace
}  // namespace orvel::views

// The kept states' records: the bytes each gives, read back to the same
// record, and the readings that fail naming their member.
#include "sdk/wire/state.h"

#include <string>

#include <gtest/gtest.h>

#include "sdk/base/testing/ok.h"

namespace orvel::wire {
namespace {

// The cases fill Key, Revision, State, TtlSeconds and Value in that order. An unset optional or an
// empty Value leaves its member out, but a Key that holds "" is still written as "key":"", and the
// raw text null in Value is written as a value, not taken for absence.
TEST(StateTest, RequestsWriteOnlyWhatTheyCarry) {
  struct Case {
    StateRequest request;
    std::string want;
  } cases[] = {
      {{std::nullopt, std::nullopt, "conditions", std::nullopt, ""}, R"({"state":"conditions"})"},
      {{"a<b", std::nullopt, "s", std::nullopt, ""}, R"({"key":"a\u003cb","state":"s"})"},
      {{"", std::nullopt, "s", std::nullopt, ""}, R"({"key":"","state":"s"})"},
      {{"k", 7, "s", std::nullopt, R"({"n":1})"}, R"({"key":"k","revision":7,"state":"s","value":{"n":1}})"},
      {{"k", std::nullopt, "s", 30, "null"}, R"({"key":"k","state":"s","ttl_seconds":30,"value":null})"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeStateRequest(c.request), c.want);
}

TEST(StateTest, ResultsRoundTrip) {
  // The revision is the largest 64-bit unsigned number. A codec that passed it through a double
  // would round it to 18446744073709551616, so this case holds both directions to whole-number
  // handling.
  const std::string entry = EncodeEntry({"k\u2028", 18446744073709551615u, R"([1,"x"])"});
  EXPECT_EQ(entry, R"({"key":"k\u2028","revision":18446744073709551615,"value":[1,"x"]})");
  auto read = DecodeEntry(entry);
  ASSERT_OK(read);
  EXPECT_EQ(read->Key, "k\u2028");
  EXPECT_EQ(read->Revision, 18446744073709551615u);
  EXPECT_EQ(read->Value, R"([1,"x"])");

  EXPECT_EQ(EncodeWritten({42}), R"({"revision":42})");
  auto written = DecodeWritten(R"({"revision":42})");
  ASSERT_OK(written);
  EXPECT_EQ(written->Revision, 42u);

  // No keys is an empty list, not null, so the result still has the shape DecodeKeys reads.
  EXPECT_EQ(EncodeKeys({}), "[]");
  EXPECT_EQ(EncodeKeys({"a", "b&c"}), R"(["a","b\u0026c"])");
  auto keys = DecodeKeys(R"(["a","b\u0026c"])");
  ASSERT_OK(keys);
  EXPECT_EQ(*keys, (std::vector<std::string>{"a", "b&c"}));
}

// Three ways to fail: a key of the wrong kind, a negative number for an unsigned revision, and a
// text where the record should be, which has no member to name. Only a fragment of the message is
// looked for, so the rest of its wording may change.
TEST(StateTest, RefusalsNameTheMember) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {R"({"key":1,"revision":2,"value":3})", R"(the member "key")"},
      {R"({"key":"k","revision":-1,"value":3})", R"(the member "revision")"},
      {R"("text")", "object"},
  };
  for (const Case& c : cases) {
    auto read = DecodeEntry(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().text().find(c.want), std::string::npos) << read.error().text();
  }
  // A number inside quotes is refused, not converted.
  auto written = DecodeWritten(R"({"revision":"7"})");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().text().find(R"(the member "revision")"), std::string::npos) << written.error().text();
}

// The text offers all five members to each verb, so whatever stays unset in a case was passed over
// because of the verb, not because it was missing.
TEST(StateTest, EachVerbReadsOnlyWhatItTakes) {
  const char* all = R"({"key":"k","revision":4,"state":"s","ttl_seconds":9,"value":{"v":1}})";
  struct Case {
    std::string verb;
    std::optional<std::string> key;
    std::optional<std::uint64_t> revision;
    std::optional<std::int64_t> ttl;
    std::string value;
  } cases[] = {
      {"keys", std::nullopt, std::nullopt, std::nullopt, ""},
      {"get", "k", std::nullopt, std::nullopt, ""},
      {"watch", "k", std::nullopt, std::nullopt, ""},
      {"delete", "k", 4, std::nullopt, ""},
      {"create", "k", std::nullopt, 9, R"({"v":1})"},
      {"update", "k", 4, std::nullopt, R"({"v":1})"},
  };
  auto params = json::RawObject::Split(all);
  ASSERT_OK(params);
  for (const Case& c : cases) {
    // A fresh request for each verb, so that a member read for an earlier one cannot stand in for
    // one that this verb skips.
    StateRequest r;
    ASSERT_OK(ReadStateRequest(*params, c.verb, r)) << c.verb;
    EXPECT_EQ(r.State, "s") << c.verb;
    EXPECT_EQ(r.Key, c.key) << c.verb;
    EXPECT_EQ(r.Revision, c.revision) << c.verb;
    EXPECT_EQ(r.TtlSeconds, c.ttl) << c.verb;
    EXPECT_EQ(r.Value, c.value) << c.verb;
  }
  // What the module writes reads back whole.
  const StateRequest written{"k", 4, "s", std::nullopt, R"([1])"};
  auto back = json::RawObject::Split(EncodeStateRequest(written));
  ASSERT_OK(back);
  StateRequest update;
  ASSERT_OK(ReadStateRequest(*back, "update", update));
  EXPECT_EQ(update.Key, written.Key);
  EXPECT_EQ(update.Revision, written.Revision);
  EXPECT_EQ(update.Value, written.Value);
}

// Both the key and the revision are of the wrong kind. The error names the key, the first to fail,
// and the state and value after them are still filled in.
TEST(StateTest, AMemberThatFailsIsLeftAbsentAndTheOthersRead) {
  auto params = json::RawObject::Split(R"({"key":7,"revision":"x","state":"s","value":null})");
  ASSERT_OK(params);
  StateRequest r;
  Error err = ReadStateRequest(*params, "update", r);
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find(R"(the member "key")"), std::string::npos) << err.text();
  EXPECT_FALSE(r.Key);
  EXPECT_FALSE(r.Revision);
  EXPECT_EQ(r.State, "s");
  EXPECT_EQ(r.Value, "null");  // null is a value; absence is none
  EXPECT_EQ(StateOf(*params), "s");
  // StateOf has no error to give: a state that is not a text reads as empty, like one that is
  // absent.
  auto none = json::RawObject::Split(R"({"state":1})");
  ASSERT_OK(none);
  EXPECT_EQ(StateOf(*none), "");
}

// "current" is written even when false, unlike "value", which disappears when empty. The delete
// therefore has no "value" member at all, rather than a null one.
TEST(StateTest, ChangesCarryAValueOnlyWhenGiven) {
  ChangeParams put{{true, "k", "put", 5, "s", R"({"n":1})"}, "module-3"};
  EXPECT_EQ(EncodeChangeParams(put),
            R"({"change":{"current":true,"key":"k","op":"put","revision":5,"state":"s","value":{"n":1}},)"
            R"("watch":"module-3"})");
  ChangeParams gone{{false, "k", "delete", 6, "s", ""}, "module-3"};
  EXPECT_EQ(EncodeChangeParams(gone),
            R"({"change":{"current":false,"key":"k","op":"delete","revision":6,"state":"s"},"watch":"module-3"})");
}

}  // namespace
}  // namespace orvel::wire

// The kept states' records: the bytes each gives, read back to the same
// record, and the readings that fail naming their member.
#include "sdk/wire/state.h"

#include <string>

#include <gtest/gtest.h>

#include "sdk/base/testing/ok.h"

namespace orvel::wire {
namespace {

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

  EXPECT_EQ(EncodeKeys({}), "[]");
  EXPECT_EQ(EncodeKeys({"a", "b&c"}), R"(["a","b\u0026c"])");
  auto keys = DecodeKeys(R"(["a","b\u0026c"])");
  ASSERT_OK(keys);
  EXPECT_EQ(*keys, (std::vector<std::string>{"a", "b&c"}));
}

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
  auto written = DecodeWritten(R"({"revision":"7"})");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().text().find(R"(the member "revision")"), std::string::npos) << written.error().text();
}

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

// The frame of a line: the bytes each writer gives, and what a reading
// keeps or refuses.
#include "sdk/wire/line.h"

#include <string>

#include <gtest/gtest.h>

#include "sdk/base/testing/ok.h"
#include "sdk/wire/codes.h"

namespace orvel::wire {
namespace {

// Pins the frame in both directions: written lines are compared whole, so a change in order,
// escaping or null handling fails, and sample lines are decoded to see what is kept or refused.
// The expected texts spell the error codes as digits, so a changed constant in codes.h fails here
// too.
TEST(LineTest, WritersGiveTheFrameInSortedOrder) {
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {ResultLine("\"a-1\"", R"({"revision":3})"), R"({"id":"a-1","jsonrpc":"2.0","result":{"revision":3}})"},
      {ResultLine("", ""), R"({"id":null,"jsonrpc":"2.0","result":null})"},
      {ErrorLine("7", kCodeChanged, "the key <k> \"moved\""),
       R"({"error":{"code":-32010,"message":"the key \u003ck\u003e \"moved\""},"id":7,"jsonrpc":"2.0"})"},
      {ErrorLine("", kCodeNoMethod, "no x"), R"({"error":{"code":-32601,"message":"no x"},"id":null,"jsonrpc":"2.0"})"},
      {RequestLine("module-1", "orvel/state.get", R"({"key":"k","state":"s"})"),
       R"({"id":"module-1","jsonrpc":"2.0","method":"orvel/state.get","params":{"key":"k","state":"s"}})"},
      {RequestLine("", "notifications/initialized", ""),
       R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(LineTest, ReadsRequestsAndAnswers) {
  auto request = DecodeLine(R"({"jsonrpc":"2.0","id":"x\ud800","method":"tools/call","params":{"name":"n"}})"
                            "\r");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->id, R"("x\ud800")");  // exactly as it came, to go back so
  EXPECT_EQ(request->method, "tools/call");
  auto params = request->Params();
  ASSERT_OK(params);
  ASSERT_EQ(params->members().size(), 1u);
  // The raw text of a member keeps its quotes.
  EXPECT_EQ(params->members()[0].raw, "\"n\"");

  auto answer = DecodeLine(R"({"error":{"code":-32010,"message":"moved"},"id":"m-2","jsonrpc":"2.0"})");
  ASSERT_TRUE(answer);
  // An empty method is what tells an answer from a request.
  EXPECT_TRUE(answer->method.empty());
  ASSERT_TRUE(answer->error);
  EXPECT_EQ(answer->error->code, kCodeChanged);
  EXPECT_EQ(answer->error->message, "moved");

  // An error of null counts as none, so this is a successful answer. The line has no "jsonrpc"
  // member either, and the reading does not ask for one.
  auto result = DecodeLine(R"({"id":"m-3","result":{"revision":1},"error":null})");
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->error);
  EXPECT_EQ(result->result, R"({"revision":1})");

  // Absent or null params read as an empty object.
  for (const char* text : {R"({"id":1,"method":"ping"})", R"({"id":1,"method":"ping","params":null})"}) {
    auto line = DecodeLine(text);
    ASSERT_TRUE(line) << text;
    auto p = line->Params();
    ASSERT_OK(p);
    EXPECT_TRUE(p->members().empty()) << text;
  }
  // A null id is no id.
  auto notification = DecodeLine(R"({"id":null,"method":"orvel/state"})");
  ASSERT_TRUE(notification);
  EXPECT_TRUE(notification->id.empty());
}

TEST(LineTest, RefusesWhatIsNoMessage) {
  // The cases run from text that is not JSON, through JSON that is no object, to members of the
  // wrong kind. The last two fail only once the error object itself is split and its code and
  // message are read.
  for (const char* text : {
           "",
           "not json",
           "[1,2]",
           R"({"method":7})",
           R"({"id":"a","error":"failed"})",
           R"({"id":"a","error":{"code":"x","message":"m"}})",
           R"({"id":"a","error":{"code":1,"message":2}})",
       }) {
    EXPECT_FALSE(DecodeLine(text)) << text;
  }
  // Params of another kind are the caller's to refuse: the line reads.
  auto line = DecodeLine(R"({"id":1,"method":"m","params":"text"})");
  ASSERT_TRUE(line);
  EXPECT_FALSE(line->Params());
}

}  // namespace
}  // namespace orvel::wire

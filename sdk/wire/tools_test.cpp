// The handshake's and the tool calls' records, and the two paths kept by
// hand held to the records they stand for.
#include "sdk/wire/tools.h"

#include <string>

#include <gtest/gtest.h>

#include "sdk/base/testing/ok.h"
#include "sdk/wire/line.h"

namespace orvel::wire {
namespace {

// PeerInfo is written under "clientInfo" one way and "serverInfo" the other, and its place among
// the members shifts with the name. In the result, the server's name has its < escaped, while the
// capabilities go through as raw JSON.
TEST(ToolsTest, TheHandshakeInSortedOrder) {
  EXPECT_EQ(EncodeInitializeParams({"{}", {"orvel-node", "1"}, std::string(kProtocolVersion)}),
            R"({"capabilities":{},"clientInfo":{"name":"orvel-node","version":"1"},"protocolVersion":"2025-03-26"})");
  EXPECT_EQ(EncodeInitializeResult({R"({"tools":{}})", std::string(kProtocolVersion), {"a<b", "1"}}),
            R"({"capabilities":{"tools":{}},"protocolVersion":"2025-03-26","serverInfo":{"name":"a\u003cb","version":"1"}})");
  const std::string list = EncodeToolsList({{{"Says.", R"({"type":"object"})", "m.say"}, {"", "{}", "m.other"}}});
  EXPECT_EQ(list, R"({"tools":[{"description":"Says.","inputSchema":{"type":"object"},"name":"m.say"},)"
                  R"({"description":"","inputSchema":{},"name":"m.other"}]})");
  EXPECT_EQ(DecodeToolNames(list), (std::vector<std::string>{"m.say", "m.other"}));
  // A module without tools answers with an empty list; the member itself stays.
  EXPECT_EQ(EncodeToolsList({}), R"({"tools":[]})");
}

TEST(ToolsTest, ToolNamesPassOverEntriesThatDoNotRead) {
  EXPECT_EQ(DecodeToolNames(R"({"tools":[{"name":"a"},{"name":7},5,{"name":"b"}]})"),
            (std::vector<std::string>{"a", "b"}));
  // In turn: no JSON at all, not an object, "tools" of the wrong kind, and a null. Each gives no
  // names, and the caller cannot tell them from an empty list.
  for (const char* text : {"", "[]", R"({"tools":{}})", R"({"tools":null})"}) {
    EXPECT_TRUE(DecodeToolNames(text).empty()) << text;
  }
}

TEST(ToolsTest, CallsReadBackByTheFastPath) {
  struct Case {
    ToolsCallParams params;
    std::string want;
    // Quotes included: the caller node-a.keeper is expected back as "node-a.keeper" in its JSON
    // form, since ReadToolsCall does not decode it.
    std::optional<std::string> caller;  // the raw caller read back
  } cases[] = {
      {{CallerMeta{"node-a.keeper"}, R"({"n":1})", "m.t"},
       R"({"_meta":{"orvel/caller":"node-a.keeper"},"arguments":{"n":1},"name":"m.t"})", R"("node-a.keeper")"},
      {{std::nullopt, "", "m.t"}, R"({"name":"m.t"})", std::nullopt},
      {{std::nullopt, "{}", "m.t"}, R"({"arguments":{},"name":"m.t"})", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string text = EncodeToolsCall(c.params);
    EXPECT_EQ(text, c.want);
    ToolsCallRead read = ReadToolsCall(json::RawObject::Split(text));
    EXPECT_EQ(read.Name, c.params.Name) << text;
    // Arguments of {} count as present; only an empty Raw leaves them out.
    EXPECT_EQ(read.Arguments.has_value(), !c.params.Arguments.empty()) << text;
    if (read.Arguments) {
      EXPECT_EQ(read.Arguments->text(), c.params.Arguments);
    }
    // An assertion, not an expectation, so that the dereference below is reached only when both
    // sides hold a caller.
    ASSERT_EQ(read.Caller.has_value(), c.caller.has_value()) << text;
    if (c.caller) {
      EXPECT_EQ(*read.Caller, *c.caller);
    }
  }
}

// Three of these carry a good name beside a bad member. Name must come back empty even so, which
// holds ReadToolsCall to clearing what it had read before the failure.
TEST(ToolsTest, CallsThatDoNotReadNameNoTool) {
  for (const char* text : {
           R"({"name":7})",
           R"({"name":"m.t","arguments":[1]})",
           R"({"name":"m.t","arguments":"x"})",
           R"({"name":"m.t","_meta":5})",
       }) {
    ToolsCallRead read = ReadToolsCall(json::RawObject::Split(text));
    EXPECT_TRUE(read.Name.empty()) << text;
    EXPECT_FALSE(read.Arguments) << text;
    EXPECT_FALSE(read.Caller) << text;
  }
  // Here the split itself fails, and the failed Result is passed on as it is; the call is empty
  // without any member being looked at.
  EXPECT_TRUE(ReadToolsCall(json::RawObject::Split("[]")).Name.empty());
  // The proof is taken by its exact names only.
  ToolsCallRead lookAlike =
      ReadToolsCall(json::RawObject::Split(R"({"name":"m.t","_META":{"orvel/caller":"x"}})"));
  // A look-alike "_META" is ignored, not refused: the call still names its tool and merely has no
  // caller.
  EXPECT_EQ(lookAlike.Name, "m.t");
  EXPECT_FALSE(lookAlike.Caller);
  lookAlike = ReadToolsCall(json::RawObject::Split(R"({"name":"m.t","_meta":{"Orvel/Caller":"x"}})"));
  EXPECT_FALSE(lookAlike.Caller);
  // Arguments are read as records are: without regard to letter case.
  ToolsCallRead loose = ReadToolsCall(json::RawObject::Split(R"({"Name":"m.t","ARGUMENTS":{"a":1}})"));
  EXPECT_EQ(loose.Name, "m.t");
  ASSERT_TRUE(loose.Arguments);
}

// Each line is compared with the one ResultLine builds around the encoded record, byte for byte.
// The cases cover a text id, a number and an empty id, and a text whose quotes, angle brackets and
// line break need escaping.
TEST(ToolsTest, AnswerLinesAreTheRecordInItsFrame) {
  struct Case {
    std::string id;
    std::string text;
    bool isError;
  } cases[] = {
      {R"("r-1")", R"({"ok":true})", false},
      {"7", "the tool t failed: <boom> \"quoted\"\n", true},
      {"", "", false},
  };
  for (const Case& c : cases) {
    ToolResult r{{{c.text, "text"}}, c.isError};
    EXPECT_EQ(ToolAnswerLine(c.id, c.text, c.isError), ResultLine(c.id, EncodeToolResult(r)));
    // The line is also taken apart again, which shows that the escaped text comes back as it was
    // given.
    auto line = DecodeLine(ToolAnswerLine(c.id, c.text, c.isError));
    ASSERT_TRUE(line);
    auto back = DecodeToolResult(line->result);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->Content.size(), 1u);
    EXPECT_EQ(back->Content[0].Text, c.text);
    EXPECT_EQ(back->IsError, c.isError);
  }
  // A literal line as well, because the comparison above would still pass if both builders changed
  // in the same way.
  EXPECT_EQ(ToolAnswerLine(R"("a")", "x", true),
            R"({"id":"a","jsonrpc":"2.0","result":{"content":[{"text":"x","type":"text"}],"isError":true}})");
}

// The first four hold no list of content: an empty text, a null, an object without the member, and
// a member of the wrong kind. The last two have the list but fail as records, one in an entry's
// text, the other in "isError".
TEST(ToolsTest, ResultsWithoutContentAreNone) {
  for (const char* text : {"", "null", "{}", R"({"content":{}})", R"({"content":[{"text":1}]})",
                           R"({"content":[],"isError":"yes"})"}) {
    EXPECT_FALSE(DecodeToolResult(text)) << text;
  }
  // A list without entries is a result all the same, so a caller must check the size before taking
  // the first entry.
  auto empty = DecodeToolResult(R"({"content":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Content.empty());
}

}  // namespace
}  // namespace orvel::wire

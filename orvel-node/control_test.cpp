// The control lines of orvel-node: words, the trailing JSON, and refusals.
#include "orvel-node/control.h"

#include <gtest/gtest.h>

namespace orvel::node {
namespace {

// The cases cover a text with blanks inside, blanks around the line, a trailing CR, an optional
// text left out, and verbs that take no words. For "refuse" the words stop after the count 3, and
// the rest, colon and blanks included, is the text.
TEST(ParseCommand, SplitsWordsFromTheTrailingJson) {
  struct Case {
    const char* line;
    const char* verb;
    std::vector<std::string> words;
    const char* json;
  } cases[] = {
      {"call demo.echo {\"a\": [1, 2]}", "call", {"demo.echo"}, "{\"a\": [1, 2]}"},
      {"  call demo.echo  ", "call", {"demo.echo"}, ""},
      {"put findings k1 {\"v\":1}\r", "put", {"findings", "k1"}, "{\"v\":1}"},
      {"publish a.b.c \"text with spaces\"", "publish", {"a.b.c"}, "\"text with spaces\""},
      {"delete s k", "delete", {"s", "k"}, ""},
      {"keys s", "keys", {"s"}, ""},
      {"caller node-b.x", "caller", {"node-b.x"}, ""},
      {"refuse orvel/state.get 3 nats: no responders available for request",
       "refuse",
       {"orvel/state.get", "3"},
       "nats: no responders available for request"},
      {"refuse-every orvel/state.update 7 no responders", "refuse-every", {"orvel/state.update", "7"}, "no responders"},
      {"refused", "refused", {}, ""},
      {"quit", "quit", {}, ""},
  };
  for (const auto& c : cases) {
    auto got = ParseCommand(c.line);
    // The result may hold an error, and its optional may be empty; both are ruled out before the
    // command is read.
    ASSERT_TRUE(got && *got) << c.line;
    EXPECT_EQ((*got)->verb, c.verb) << c.line;
    EXPECT_EQ((*got)->words, c.words) << c.line;
    EXPECT_EQ((*got)->json, c.json) << c.line;
  }
}

TEST(ParseCommand, SkipsBlankLinesAndCommentsAndRefusesTheRest) {
  for (const char* skipped : {"", "   ", "# a comment"}) {
    auto got = ParseCommand(skipped);
    ASSERT_TRUE(got) << skipped;
    // A skipped line is a success without a command, which sets it apart from a refused line,
    // where the result itself is an error.
    EXPECT_FALSE(*got) << skipped;
  }
  struct Case {
    const char* line;
    const char* error;
  } bad[] = {
      {"frobnicate x",
       "frobnicate is not a command (call, caller, put, delete, get, keys, publish, refuse, refuse-every, refused, quit)"},
      {"put s k", "usage: put <state> <key> <json>"},
      {"call", "usage: call <tool> [<json-args>]"},
      {"delete s k extra", "usage: delete <state> <key>"},
      {"publish topic", "usage: publish <topic> <json>"},
      {"refuse orvel/state.get 3", "usage: refuse <method> <count> <text>"},
  };
  // The cases are an unknown verb, a missing text, a missing word and a word too many.
  for (const auto& c : bad) {
    auto got = ParseCommand(c.line);
    ASSERT_FALSE(got) << c.line;
    // Errors are compared whole, so a changed usage text or list of verbs in control.cpp must be
    // changed here too.
    EXPECT_EQ(got.error().text(), c.error);
  }
}

}  // namespace
}  // namespace orvel::node

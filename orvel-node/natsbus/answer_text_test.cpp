// A tool's answer as an operator reads it.
#include "orvel-node/natsbus/answer_text.h"

#include <gtest/gtest.h>

namespace orvel::node::natsbus {
namespace {

TEST(AnswerText, ConditionsAreOneLineEachUrgentFirst) {
  const char* answer = R"({"conditions":[{"key":"disk.b","severity":"warning","summary":"the disk fills"},)"
                       R"({"key":"net.a","severity":"urgent","summary":"no route","silenced":{"by":"operator.alice"}},)"
                       R"({"key":"disk.a","severity":"warning","summary":"slow"},)"
                       R"({"key":"cpu.a","severity":"urgent","summary":"hot"}],"counted":{},"note":"n","open":4})";
  // The input order is disk.b, net.a, disk.a, cpu.a. Both urgent ones move up, yet net.a stays
  // before cpu.a and disk.b before disk.a, which a sort by key or an unstable sort would not
  // promise.
  EXPECT_EQ(AnswerText(answer),
            "4 open\n"
            "urgent  net.a - no route, silenced by operator.alice\n"
            "urgent  cpu.a - hot\n"
            "warning disk.b - the disk fills\n"
            "warning disk.a - slow\n");
  // An empty list still counts as a list of conditions and gives the heading line alone.
  EXPECT_EQ(AnswerText(R"({"conditions":[],"open":0})"), "0 open\n");
}

TEST(AnswerText, AnyOtherAnswerIsIndentedJsonOrAsItCame) {
  // Parsed JSON comes out with its keys sorted and a newline at the end, even a bare 7; text that
  // does not parse gets no newline.
  struct Case {
    const char* answer;
    const char* text;
  } cases[] = {
      {R"({"b":[1,2],"a":"x"})", "{\n  \"a\": \"x\",\n  \"b\": [\n    1,\n    2\n  ]\n}\n"},
      {R"({"conditions":[1]})", "{\n  \"conditions\": [\n    1\n  ]\n}\n"},
      {"7", "7\n"},
      {"not json", "not json"},
  };
  for (const auto& c : cases) EXPECT_EQ(AnswerText(c.answer), c.text) << c.answer;
}

}  // namespace
}  // namespace orvel::node::natsbus

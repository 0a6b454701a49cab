// A tool's answer as an operator reads it.
#include "orvel-node/natsbus/answer_text.h"

#include <gtest/gtest.h>

namespace orvel::node::natsbus {
namespace {

constexpr const char* kList =
    R"({"conditions":[{"key":"disk.b","severity":"warning","summary":"the disk fills",)"
    R"("raised":"2027-01-03T18:31:07.200277285Z"},)"
    R"({"key":"net.a","severity":"urgent","summary":"no route","raised":"2027-01-03T18:00:00Z",)"
    R"("silenced":{"by":"operator.alice","until":"2027-01-03T19:01:08.193841199Z","why":"w"}},)"
    R"({"key":"disk.a","severity":"warning","summary":"slow","raised":"2027-01-03T17:00:00Z","silenced":null},)"
    R"({"key":"cpu.a","severity":"urgent","summary":"hot","raised":"2027-01-03T16:00:00Z"}],)"
    R"("counted":{},"note":"n","open":4})";

TEST(AnswerText, ConditionsAreATableUrgentFirst) {
  EXPECT_EQ(AnswerText(kList),
            "4 open\n"
            "SEVERITY  KEY     RAISED                SUMMARY\n"
            "urgent    net.a   2027-01-03T18:00:00Z  no route (silenced by operator.alice until 2027-01-03T19:01:08Z)\n"
            "urgent    cpu.a   2027-01-03T16:00:00Z  hot\n"
            "warning   disk.b  2027-01-03T18:31:07Z  the disk fills\n"
            "warning   disk.a  2027-01-03T17:00:00Z  slow\n");
  EXPECT_EQ(AnswerText(R"({"conditions":[],"open":0})"), "0 open\n");
}

TEST(AnswerText, TheCountLineSaysHowManyAreShownUnderAFilter) {
  const char* one = R"({"conditions":[{"key":"cpu.a","severity":"urgent","summary":"hot","raised":"x"}],"open":2})";
  struct Case {
    const char* answer;
    json::Value arguments;
    const char* first;
  } cases[] = {
      {one, {{"severity", "urgent"}}, "1 shown of 2 open\n"},
      {one, {{"machine", "node-a"}}, "1 shown of 2 open\n"},
      {one, json::Value::object(), "1 shown of 2 open\n"},  // fewer than open without a filter: still told
      {R"({"conditions":[],"open":5})", {{"scope", "machine"}}, "0 shown of 5 open\n"},
      {kList, {{"scope", "machine"}}, "4 shown of 4 open\n"},
      {kList, {{"key", "cpu.a"}}, "4 open\n"},  // not a filter of the list
  };
  for (const auto& c : cases) {
    std::string text = AnswerText(c.answer, {.tool = "orvel-conditions.conditions", .arguments = c.arguments});
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), c.first) << c.arguments.dump();
  }
}

TEST(AnswerText, HistoryIsATableOfTransitions) {
  const char* events =
      R"([{"key":"disk.b","severity":"urgent","summary":"full","event":"condition-cleared","change":"cleared",)"
      R"("why":"its finding went","at":"2027-01-03T18:31:08.497064673Z"},)"
      R"({"key":"disk.b","severity":"urgent","summary":"full","change":"severity","was":"warning",)"
      R"("at":"2027-01-03T18:31:07Z"},)"
      R"({"key":"disk.b","severity":"warning","summary":"full","change":"raised","at":"2027-01-03T18:31:06Z"}])";
  const char* table =
      "AT                    CHANGE    SEVERITY  KEY     DETAIL\n"
      "2027-01-03T18:31:08Z  cleared   urgent    disk.b  its finding went\n"
      "2027-01-03T18:31:07Z  severity  urgent    disk.b  was warning - full\n"
      "2027-01-03T18:31:06Z  raised    warning   disk.b  full\n";
  EXPECT_EQ(AnswerText(events, {.tool = "conditions_history"}), std::string("3 transitions, newest first\n") + table);
  EXPECT_EQ(AnswerText(std::string(R"({"days":7,"history":)") + events + "}"),
            std::string("3 transitions in the last 7 days, oldest first\n") + table);
  EXPECT_EQ(AnswerText("[]", {.tool = "conditions_history"}), "0 transitions, newest first\n");
  EXPECT_EQ(AnswerText("[]", {.tool = "orvel-conditions.conditions_history"}), "0 transitions, newest first\n");
  EXPECT_EQ(AnswerText("[]", {.tool = "demo.echo"}), "[]\n");
}

TEST(AnswerText, HoldsAreATableWithTheBounds) {
  EXPECT_EQ(AnswerText(R"({"bounds":[],"held":[]})"), "0 held\nbounds: none\n");
  EXPECT_EQ(AnswerText(R"({"bounds":["node-a.web","node-b.web"],"held":[{"key":"module.node-a.web.data-quiet",)"
                       R"("node":"node-a","module":"web","since":"2027-01-03T18:00:00.5Z","version":"sha256:abc"}]})"),
            "1 held\n"
            "KEY                           MODULE  NODE    VERSION     SINCE\n"
            "module.node-a.web.data-quiet  web     node-a  sha256:abc  2027-01-03T18:00:00Z\n"
            "bounds: node-a.web, node-b.web\n");
}

TEST(AnswerText, FirstViewsAreATable) {
  const char* views =
      R"({"views":[{"owner":"orvel-delivery-assigner","tool":"t","state":"wants","revision":12,"keys":3,)"
      R"("asked":"2027-01-03T18:31:07.19Z","answered":"2027-01-03T18:31:07.2Z","asks":1,"by-hand":0,"raised":false},)"
      R"({"owner":"orvel-delivery-assigner","tool":"t","state":"placement","revision":0,"keys":0,)"
      R"("asked":"2027-01-03T18:31:07Z","asks":4,"by-hand":1,"raised":true,"error":"no responders"}]})";
  EXPECT_EQ(AnswerText(views),
            "2 first views\n"
            "STATE                              REVISION  KEYS  ASKED                 ANSWERED              "
            "ASKS  BY HAND  CONDITION  ERROR\n"
            "orvel-delivery-assigner.wants      12        3     2027-01-03T18:31:07Z  2027-01-03T18:31:07Z  "
            "1     0        -\n"
            "orvel-delivery-assigner.placement  0         0     2027-01-03T18:31:07Z  -                     "
            "4     1        raised     no responders\n");
}

TEST(AnswerText, ControlCharactersInACellArePrintedAsSpaces) {
  const char* answer =
      "{\"conditions\":[{\"key\":\"k\",\"severity\":\"urgent\",\"summary\":\"a\\u001b]0;x\\u0007b\\u009bc\\nd\","
      "\"raised\":\"2027-01-03T18:00:00Z\"}],\"open\":1}";
  EXPECT_EQ(AnswerText(answer),
            "1 open\n"
            "SEVERITY  KEY  RAISED                SUMMARY\n"
            "urgent    k    2027-01-03T18:00:00Z  a ]0;x b c d\n");
}

TEST(AnswerText, AnyOtherAnswerIsIndentedJsonOrAsItCame) {
  struct Case {
    const char* answer;
    const char* text;
  } cases[] = {
      {R"({"b":[1,2],"a":"x"})", "{\n  \"a\": \"x\",\n  \"b\": [\n    1,\n    2\n  ]\n}\n"},
      {R"({"conditions":[1]})", "{\n  \"conditions\": [\n    1\n  ]\n}\n"},
      {R"([{"a":1}])", "[\n  {\n    \"a\": 1\n  }\n]\n"},
      {"7", "7\n"},
      {"not json", "not json"},
  };
  for (const auto& c : cases) EXPECT_EQ(AnswerText(c.answer), c.text) << c.answer;
}

}  // namespace
}  // namespace orvel::node::natsbus

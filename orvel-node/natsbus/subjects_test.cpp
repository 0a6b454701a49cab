// The NATS subjects of topics, patterns and asks.
#include "orvel-node/natsbus/subjects.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "sdk/stdio/bus.h"

namespace orvel::node::natsbus {
namespace {

// Pins the subject rules from both ends: exact subjects and error texts in tables, and a
// cross-check of SubjectsOf against the sdk's matcher. For that check NatsMatches models NATS's
// wildcards, so no server is needed. The ask tests fix the strings AskSubject builds and then what
// ParseAskSubject accepts, so a change to the format on one side shows up here. A Result is true
// on success but an Error is true on failure, which is why the expectations on them look reversed.
TEST(Subjects, APatternIsSubscribedAsItsNarrowestSuperset) {
  struct Case {
    const char* pattern;
    std::vector<std::string> subjects;
  } cases[] = {
      {"a.b", {"a.b"}},
      {"a.*.c", {"a.*.c"}},
      {"*", {"*"}},
      {"a.#", {"a.>", "a"}},
      {"a.**", {"a.>", "a"}},
      {"a.#.**", {"a.>", "a"}},
      {"a.*.#", {"a.*.>", "a.*"}},
      {"a.#.c", {"a.>"}},
      {"#.c", {">"}},
      {"#", {">"}},
      {"**", {">"}},
      {"a.>", {"a.*"}},  // a literal ">" part is one token, which "*" holds
      {"a.>.#", {"a.*.>", "a.*"}},
  };
  for (const auto& c : cases) {
    auto got = SubjectsOf(c.pattern);
    ASSERT_TRUE(got) << c.pattern << ": " << got.error().text();
    EXPECT_EQ(*got, c.subjects) << c.pattern;
  }
}

// Every topic a pattern matches lies in one of its subjects, by NATS's own
// rules ("*" one token, ">" one or more at the end).
bool NatsMatches(const std::string& subject, const std::string& topic) {
  auto split = [](const std::string& s) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (true) {
      std::size_t dot = s.find('.', from);
      // After the last dot, npos - from is still longer than what remains, and substr stops at the
      // end of the text.
      out.push_back(s.substr(from, dot - from));
      if (dot == std::string::npos) return out;
      from = dot + 1;
    }
  };
  auto p = split(subject), t = split(topic);
  for (std::size_t i = 0; i < p.size(); ++i) {
    // The topic must have a token at this position, so "a.>" holds "a.b" but not "a".
    if (p[i] == ">") return t.size() > i;
    // The length is tested first, so that t[i] is not read past the end when the topic is shorter
    // than the subject.
    if (i >= t.size() || (p[i] != "*" && p[i] != t[i])) return false;
  }
  return p.size() == t.size();
}

TEST(Subjects, NoTopicThePatternMatchesFallsOutsideItsSubjects) {
  const char* patterns[] = {"a.b", "a.*.c", "a.#", "a.**", "a.#.c", "#.c", "#", "*.b.#", "a.>.#", "x.#.y.**"};
  const char* topics[] = {"a",   "a.b",     "a.b.c", "a.x.y.c", "c",   "x.y.c",   "b",
                          "q.b", "q.b.r.s", "a.>",   "a.>.z",   "x.y", "x.q.y.r", "x.y.z"};
  for (const char* p : patterns) {
    auto subjects = SubjectsOf(p).value();
    for (const char* t : topics) {
      bool held = false;
      // One subject is enough: "a.#" matches the topic "a", which only its bare subject "a" holds,
      // not "a.>".
      for (const auto& s : subjects) held = held || NatsMatches(s, t);
      // Checked in one direction only, since the subjects may hold more than the pattern matches:
      // "a.>" for "a.#.c" also holds "a.b".
      if (stdio::TopicMatches(p, t)) {
        EXPECT_TRUE(held) << p << " matches " << t << " outside its subjects";
      }
    }
  }
}

TEST(Subjects, ATopicOrPatternWithAnEmptyPartIsRefused) {
  // "." splits into two empty parts, while "" is refused earlier, by the test for an empty text.
  for (const char* bad : {"a..c", ".a", "a.", "", "."}) {
    auto got = SubjectsOf(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_TRUE(CheckTopic(bad)) << bad;
  }
  EXPECT_EQ(SubjectsOf("a..c").error().text(),
            "the pattern \"a..c\" has an empty part, and the bus delivers a topic with an empty part to nobody");
  EXPECT_EQ(CheckTopic("a b").text(), "the topic \"a b\" holds a blank, which no bus subject holds");
  EXPECT_EQ(CheckTopic("a.*").text(), "the topic \"a.*\" has a wildcard part: an event is published on a whole topic");
  EXPECT_TRUE(CheckTopic("a.>"));
  EXPECT_FALSE(CheckTopic("orvel.seat.orvel-conditions.event.condition-raised"));
}

TEST(Subjects, NodesAndModulesOnTheBusAreNamedByPlainTokens) {
  for (const char* good : {"node-a", "orvel-conditions", "a_b", "N1"}) EXPECT_TRUE(NameToken(good)) << good;
  // "a.b" would be two tokens in a subject, and the accented letter in "név" is outside ASCII.
  for (const char* bad : {"", "*", ">", "a b", "node:a", "a.b", "név"}) EXPECT_FALSE(NameToken(bad)) << bad;
}

TEST(Subjects, AsksAndTheirAnswersHaveTopicsOfTheirOwn) {
  for (const char* t : {"orvel.ask.m.t.n.x", "orvel.ask-on.n.m.t.a.b", "orvel.ask", "_INBOX.abc.1"}) {
    EXPECT_TRUE(Reserved(t)) << t;
  }
  // "orvel.asker.x" starts with "orvel.ask" but not with "orvel.ask.", so it guards the dot at the
  // end of the prefix.
  for (const char* t : {"orvel.asker.x", "orvel.seat.m.event.e", "m.views.wants"}) EXPECT_FALSE(Reserved(t)) << t;
}

TEST(Subjects, AnAskCarriesItsToolAsOneTokenAndItsCallerLast) {
  EXPECT_EQ(AskSubject("bucketlink", "bucketlink.link", "", "node-a", "orvel-conditions").value(),
            "orvel.ask.bucketlink.bucketlink%2Elink.node-a.orvel-conditions");
  EXPECT_EQ(AskSubject("demo", "caller", "node-b", "node-a", "asker").value(),
            "orvel.ask-on.node-b.demo.caller.node-a.asker");
  // Each dot is escaped by itself, so "b..c%" stays one token, "b%2E%2Ec%25", with no empty part.
  EXPECT_EQ(AskSubject("m", "b..c%", "", "n", "x").value(), "orvel.ask.m.b%2E%2Ec%25.n.x");
  EXPECT_EQ(AskSubject("m", "t", "", "node:a", "x").error().text(),
            "node:a.x cannot be proven as a caller: a caller's node and module are made of ASCII letters, digits, "
            "'_' and '-'");
  // The name "%2E" looks escaped already; it travels as "%252E" and must come back unchanged, not
  // as a dot.
  for (const char* tool : {"caller", "bucketlink.link", "b..c", "%2E", "a%b", ".x"}) {
    EXPECT_EQ(ToolOfToken(ToolToken(tool)).value(), tool);
  }
}

TEST(Subjects, TheServingSideReadsTheCallerFromTheSubjectAlone) {
  struct Case {
    const char* subject;
    const char* module;
    const char* tool;
    const char* node;
    const char* caller;
  } good[] = {
      {"orvel.ask.bucketlink.bucketlink%2Elink.node-a.orvel-conditions", "bucketlink", "bucketlink.link", "",
       "node-a.orvel-conditions"},
      {"orvel.ask-on.node-b.demo.caller.node-a.asker", "demo", "caller", "node-b", "node-a.asker"},
  };
  for (const auto& c : good) {
    auto got = ParseAskSubject(c.subject);
    ASSERT_TRUE(got) << c.subject << ": " << got.error().text();
    EXPECT_EQ(got->module, c.module);
    EXPECT_EQ(got->tool, c.tool);
    EXPECT_EQ(got->node, c.node);
    EXPECT_EQ(got->caller, c.caller);
  }
  // In order: five tokens; seven without "ask-on"; a colon in the caller's node; an escape other
  // than 25 or 2E; "ask-on" with six tokens, so no node; an unknown second token; an empty module;
  // an empty tool.
  for (const char* bad : {"orvel.ask.demo.caller.node-a", "orvel.ask.demo.caller.node-a.asker.extra",
                          "orvel.ask.demo.caller.node:a.asker", "orvel.ask.demo.%41.node-a.asker",
                          "orvel.ask-on.demo.caller.node-a.asker", "orvel.tell.demo.caller.node-a.asker",
                          "orvel.ask..caller.node-a.asker", "orvel.ask.demo..node-a.asker"}) {
    auto got = ParseAskSubject(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().text(), fmt::format("the ask's subject \"{}\" does not name a tool and its caller", bad));
  }
}

}  // namespace
}  // namespace orvel::node::natsbus

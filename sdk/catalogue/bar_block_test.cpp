// Tests of the bar block's shape, problems and state reads.
#include "sdk/catalogue/bar_block.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvel::catalogue {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Feeds JSON literals to the bar block functions and compares complete results, so the wording,
// the number and the order of problems are all fixed. The two helpers turn text into a value and
// then into its problems, which lets a table row hold plain JSON. The result of parsing is
// dereferenced at once, so each literal must be valid JSON. The expected messages depend on the
// kinds and options in the global tables, and a change there means changing the rows here.
json::Value parse(std::string_view text) { return *json::Parse(text); }

std::vector<std::string> problems(std::string_view block) { return BarBlockProblems(parse(block)); }

TEST(BarBlock, ShapeAndItsExamples) {
  Shape shape = BarBlockShape();
  // Stops the test on a wrong count, so the indexing below stays within bounds; the count of
  // examples is guarded the same way further down.
  ASSERT_EQ(shape.Places.size(), 2u);
  EXPECT_EQ(shape.Places[0].Field, "bar");
  EXPECT_THAT(shape.Places[0].Values, ElementsAre("bottom", "top"));
  EXPECT_EQ(shape.Places[1].Field, "place");
  EXPECT_THAT(shape.Places[1].Values, ElementsAre("resources", "status"));
  EXPECT_EQ(shape.Order, "order");
  EXPECT_TRUE(shape.Text);
  ASSERT_EQ(shape.Examples.size(), 5u);
  EXPECT_EQ(shape.Examples[2], parse(R"({"bar":"bottom","place":"status","shows":"command",
      "options":{"command":"echo \"a line\"","interval":5}})"));
  // Runs each example through the Check stored in the shape, so an example added later must pass
  // the check and keep the common bar and place.
  for (const auto& example : shape.Examples) {
    EXPECT_EQ(example["bar"], "bottom");
    EXPECT_EQ(example["place"], "status");
    EXPECT_THAT(shape.Check(example), IsEmpty()) << example.dump();
  }
  // The last two examples differ only in the key option: the one at index 4 names a machine, and
  // the one at index 3 leaves Key empty.
  EXPECT_THAT(shape.Reads(shape.Examples[4]), ElementsAre(StateRead{"power.draw", "a-machine"}));
  EXPECT_THAT(shape.Reads(shape.Examples[3]), ElementsAre(StateRead{"power.draw", ""}));
  EXPECT_THAT(shape.Reads(shape.Examples[0]), IsEmpty());
}

// Each row compares the whole list, so an extra problem fails as surely as a missing one. The
// interval rows sit at the edges: 0 and 86401 are refused, 86400 is accepted, 1.5 is refused and
// 1.0 accepted. The last row shows that the values of bar, place and order are not judged here;
// only their names must be known.
TEST(BarBlock, Problems) {
  struct Case {
    const char* block;
    std::vector<std::string> want;
  } cases[] = {
      {R"({"shows":"clock"})", {"a block shows clock; it shows one of battery, command, state"}},
      {R"({"bar":"top"})", {"a block shows <nil>; it shows one of battery, command, state"}},
      {R"({"shows":5})", {"a block shows 5; it shows one of battery, command, state"}},
      {R"({"shows":"command","options":{"command":"date"}})", {"a command block needs the option interval"}},
      {R"({"shows":"command","options":{"command":"date","interval":0}})",
       {"a command block's interval is a whole number of seconds from 1 to 86400"}},
      {R"({"shows":"command","options":{"command":"date","interval":1.5}})",
       {"a command block's interval is a whole number of seconds from 1 to 86400"}},
      {R"({"shows":"command","options":{"command":"date","interval":86401}})",
       {"a command block's interval is a whole number of seconds from 1 to 86400"}},
      {R"({"shows":"command","options":{"command":"date","interval":"5"}})",
       {"a command block's interval is a whole number of seconds from 1 to 86400"}},
      {R"({"shows":"command","options":{"command":"date","interval":86400}})", {}},
      {R"({"shows":"command","options":{"command":"date","interval":1.0}})", {}},
      {R"({"shows":"command"})",
       {"a command block needs the option command", "a command block needs the option interval"}},
      {R"({"shows":"battery","options":{"device":"BAT0","colour":"red"}})",
       {"a battery block has no option \"colour\"; it takes device"}},
      {R"({"shows":"state","options":{"state":"s","colour":"red"}})",
       {"a state block has no option \"colour\"; it takes key or state"}},
      {R"({"shows":"command","options":{"command":"c","interval":5,"x":1}})",
       {"a command block has no option \"x\"; it takes command or interval"}},
      {R"({"shows":"state","options":{"state":" "}})", {"a state block's state is text"}},
      {R"({"shows":"state","options":{"state":"\u00a0\u3000\t"}})", {"a state block's state is text"}},
      {R"({"shows":"state","options":{"state":""}})", {"a state block's state is text"}},
      {R"({"shows":"state","options":{"state":7}})", {"a state block's state is text"}},
      {R"({"shows":"state","options":{"state":"s","key":null}})", {"a state block's key is text"}},
      {R"({"shows":"state","options":"x"})", {"a block's options are an object"}},
      {R"({"shows":"battery","options":null})", {"a block's options are an object"}},
      {R"({"shows":"battery"})", {}},
      {R"({"shows":"battery","options":{}})", {}},
      {R"({"shows":"clock","colour":"red"})",
       {"a block has no field \"colour\"; it has bar, place, order, shows and options",
        "a block shows clock; it shows one of battery, command, state"}},
      {R"({"bar":"nowhere","place":1,"order":[],"shows":"battery"})", {}},
  };
  // The block is printed with a failure because the rows have no other name, and EXPECT lets the
  // remaining rows run.
  for (const auto& c : cases) {
    EXPECT_EQ(problems(c.block), c.want) << c.block;
  }
}

// Two unknown fields together with an unknown kind make three problems, so one block shows both
// the grouping and the order of the groups.
TEST(BarBlock, EveryUnknownFieldComesBeforeTheKind) {
  auto got = problems(R"({"zeta":1,"alpha":2,"shows":"clock"})");
  // The range begin() + 2 and the index 2 below need three entries, so a different count ends the
  // test here.
  ASSERT_EQ(got.size(), 3u);
  // The first two are compared in any order, which leaves the order among unknown fields open; the
  // kind must still come last.
  EXPECT_THAT(std::vector<std::string>(got.begin(), got.begin() + 2),
              UnorderedElementsAre("a block has no field \"alpha\"; it has bar, place, order, shows and options",
                                   "a block has no field \"zeta\"; it has bar, place, order, shows and options"));
  EXPECT_EQ(got[2], "a block shows clock; it shows one of battery, command, state");
}

// Reads are looser than the check. A state of one space is still read, and a key of 5 is dropped
// while its state is kept. A state that is empty or not text gives no read, nor does a battery
// block that happens to carry a state option.
TEST(BarBlock, Reads) {
  struct Case {
    const char* block;
    std::vector<StateRead> want;
  } cases[] = {
      {R"({"shows":"state","options":{"state":" "}})", {{" ", ""}}},
      {R"({"shows":"state","options":{"state":"power.draw","key":"m"}})", {{"power.draw", "m"}}},
      {R"({"shows":"state","options":{"state":"power.draw","key":5}})", {{"power.draw", ""}}},
      {R"({"shows":"state","options":{"state":""}})", {}},
      {R"({"shows":"state","options":{"state":3}})", {}},
      {R"({"shows":"state","options":"x"})", {}},
      {R"({"shows":"state"})", {}},
      {R"({"shows":"battery","options":{"state":"x"}})", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BarBlockReads(parse(c.block)), c.want) << c.block;
  }
  // A bare text is not an object, so it has no "shows" member and gives no read, even though the
  // text itself is "state".
  EXPECT_THAT(BarBlockReads(json::Value("state")), IsEmpty());
}

}  // namespace
}  // namespace orvel::catalogue

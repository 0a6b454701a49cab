// Tests of a verb's input kept as its row: the names checked when the verb
// is built, the value built on first reading (once, from many threads), and
// the same value the eager builders give.
#include "sdk/catalogue/verb_input.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "sdk/catalogue/hand_built_inputs.h"
#include "sdk/catalogue/verb.h"

namespace orvel::catalogue {
namespace {

// Compares the input a verb gives through VerbInput::Value() with what the builders give at once
// from an equal row. Row() makes a new row on each call, so one can be moved into BuildVerb while
// another still yields the expected value. It puts a switch, a list and an enum on different
// properties, so each step of the plain schema takes part. The later cases cover wrong names, null
// and given values, copies, and eight threads reading first.
VerbRow Row() {
  return {.name = "status",
          .description = "Show it.",
          .properties = {{"unit", "the unit"}, {"all", "every one"}, {"tags", "the tags"}, {"mode", "the mode"}},
          .required = {"unit"},
          .switches = {"all"},
          .lists = {"tags"},
          .enumProperty = "mode",
          .enumValues = {"fast", "slow"}};
}

TEST(VerbInput, BuiltOnFirstReadingAsTheEagerBuildersBuildIt) {
  auto eager = BuildInput(Row());
  ASSERT_TRUE(eager);
  auto verb = BuildVerb(Row());
  ASSERT_TRUE(verb);
  EXPECT_EQ(verb->Name, "status");
  EXPECT_EQ(verb->Input.Value(), *eager);
  EXPECT_EQ(VerbJson(*verb), R"({"name":"status","description":"Show it.","input":)" + eager->dump() + "}");
}

TEST(VerbInput, AHandBuiltInputIsBuiltByItsBuilder) {
  VerbRow row{.name = "config", .properties = {{"key", "k"}, {"value", "v"}}, .input = ConfigVerbInput};
  // Runs before BuildVerb, which moves the row away.
  auto eager = ConfigVerbInput(row);
  ASSERT_TRUE(eager);
  auto verb = BuildVerb(std::move(row));
  ASSERT_TRUE(verb);
  EXPECT_EQ(verb->Input.Value(), *eager);
  EXPECT_FALSE(verb->Input.Value()["properties"]["value"].contains("type"));
}

TEST(VerbInput, NamesThatAreNoPropertiesFailTheVerbAtOnce) {
  struct Case {
    const char* label;
    VerbRow row;
    const char* want;
  };
  std::vector<Case> cases;
  cases.push_back({"switch", Row(), "a switch that is not a property: history"});
  cases.back().row.switches.push_back("history");
  cases.push_back({"list", Row(), "a list that is not a property: refs"});
  cases.back().row.lists = {"refs"};
  cases.push_back({"enum", Row(), "an enum that is not a property: speed"});
  // row.input is null here; CheckInputNames tests the enum's name only for such rows.
  cases.back().row.enumProperty = "speed";
  for (auto& c : cases) {
    // The eager builders say the same.
    auto eager = BuildInput(c.row);
    ASSERT_FALSE(eager) << c.label;
    EXPECT_EQ(eager.error().text(), c.want) << c.label;
    auto verb = BuildVerb(std::move(c.row));
    ASSERT_FALSE(verb) << c.label;
    EXPECT_EQ(verb.error().text(), c.want) << c.label;
  }
}

TEST(VerbInput, NoneIsNullAndAGivenValueStandsAsGiven) {
  EXPECT_TRUE(VerbInput().Value().is_null());
  VerbInput given(json::Value::object());
  EXPECT_TRUE(given.Value().is_object());
  VerbInput copied = given;
  // Frees the original's value. A given value has no row to be rebuilt from, so the copy must hold
  // its own.
  given = VerbInput();
  EXPECT_TRUE(copied.Value().is_object());
  EXPECT_TRUE(given.Value().is_null());
  Verb bare;
  EXPECT_EQ(bare.Input, VerbInput());
}

TEST(VerbInput, ReadFirstByManyThreadsAtOnceBuildsOneValue) {
  auto verb = BuildVerb(Row());
  ASSERT_TRUE(verb);
  const Verb& shared = *verb;
  std::vector<const json::Value*> seen(8, nullptr);
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    readers.emplace_back([&, i] { seen[i] = &shared.Input.Value(); });
  }
  for (auto& t : readers) t.join();
  for (const auto* v : seen) {
    // Compares addresses, not contents: a thread that waited for the lock must find the first
    // thread's value instead of building a second.
    EXPECT_EQ(v, seen[0]);
    EXPECT_TRUE(v->is_object());
  }
  // A copy reads the same schema, and outlives the original.
  auto copy = std::make_unique<Verb>(shared);
  // Destroys the original verb, so `shared` must not be used from here on. The copy took only the
  // row and builds its own value below.
  verb = Fail(Error::New("gone"));
  EXPECT_EQ(copy->Input.Value(), *BuildInput(Row()));
}

}  // namespace
}  // namespace orvel::catalogue

// Tests of the input schema builders.
#include "sdk/catalogue/schema.h"

#include <gtest/gtest.h>

#include "sdk/catalogue/hand_built_inputs.h"

namespace orvel::catalogue {
namespace {

// Dereferences the result unchecked, so it is only for literals in this file that are known to
// parse.
json::Value parse(std::string_view text) { return *json::Parse(text); }

TEST(Schema, TextPropertiesWithoutRequiredOrSwitches) {
  auto got = Schema({{"unit", "the unit"}, {"node", "the node"}}, {}, {});
  ASSERT_TRUE(got);
  // Values are compared, not texts, so the order of members in the literal does not matter.
  EXPECT_EQ(*got, parse(R"({"type":"object","properties":{
      "unit":{"type":"string","description":"the unit"},
      "node":{"type":"string","description":"the node"}}})"));
  EXPECT_FALSE(got->contains("required"));
  EXPECT_FALSE(got->contains("additionalProperties"));
}

TEST(Schema, NoPropertiesIsAnEmptyObject) {
  auto got = Schema({}, {}, {});
  ASSERT_TRUE(got);
  // "properties" stays as an empty object instead of being left out, which WithObject and
  // WithHolders depend on, as they fail on a schema that lacks it.
  EXPECT_EQ(*got, parse(R"({"type":"object","properties":{}})"));
}

TEST(Schema, RequiredKeepsItsOrderAndSwitchesTakeTrueOrFalse) {
  // The required names are given as why, by, which is neither sorted nor the order of the
  // properties, so only a builder that keeps the given order passes.
  auto got = Schema({{"all", "every one"}, {"why", "why"}, {"by", "who"}}, {"why", "by"}, {"all"});
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["required"], parse(R"(["why","by"])"));
  EXPECT_EQ((*got)["properties"]["all"]["enum"], parse(R"(["true","false"])"));
  EXPECT_FALSE((*got)["properties"]["why"].contains("enum"));
}

TEST(Schema, SwitchThatIsNotAPropertyStops) {
  auto got = Schema({{"all", "every one"}}, {}, {"history"});
  // Asserted first, because the error's text can be read only from a result that failed.
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "a switch that is not a property: history");
}

TEST(Schema, WithObjectRequiresEveryFieldSortedAndAllowsNoOther) {
  auto outer = Schema({{"node", "the node"}}, {"node"}, {});
  ASSERT_TRUE(outer);
  // The fields are given out of order on purpose, so that the expected address, key, range shows
  // the sorting.
  auto got = WithObject(std::move(*outer), "tunnel", "the tunnel", {{"range", "r"}, {"address", "a"}, {"key", "k"}});
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["properties"]["tunnel"], parse(R"({"type":"object","description":"the tunnel",
      "additionalProperties":false,"required":["address","key","range"],"properties":{
      "range":{"type":"string","description":"r"},"address":{"type":"string","description":"a"},
      "key":{"type":"string","description":"k"}}})"));
  // The outer list still names only the node: adding an object property does not make that
  // property required.
  EXPECT_EQ((*got)["required"], parse(R"(["node"])"));
}

TEST(Schema, ListedTurnsPropertiesIntoListsOfTexts) {
  auto got = Listed(*Schema({{"references", "the references"}, {"why", "why"}}, {"references"}, {}), {"references"});
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["properties"]["references"],
            parse(R"({"type":"array","items":{"type":"string"},"description":"the references"})"));
  // The property that was not named keeps its plain text form, and below, the required names
  // outlive the conversion.
  EXPECT_EQ((*got)["properties"]["why"]["type"], "string");
  EXPECT_EQ((*got)["required"], parse(R"(["references"])"));

  auto missing = Listed(*Schema({{"why", "why"}}, {}, {}), {"references"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "a list that is not a property: references");
}

TEST(Schema, WithEnumRestrictsOneProperty) {
  auto got = WithEnum(*Schema({{"action", "what"}, {"name", "n"}}, {"action"}, {}), "action", {"list", "save"});
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["properties"]["action"]["enum"], parse(R"(["list","save"])"));
  EXPECT_FALSE((*got)["properties"]["name"].contains("enum"));
  // This schema has an empty "properties" object, so the failure comes from the missing name and
  // not from a missing section.
  EXPECT_FALSE(WithEnum(*Schema({}, {}, {}), "action", {"list"}));
}

TEST(Schema, VaultIntakeAddsTheSecondStepNoneRequired) {
  auto got = VaultIntake({{"name", "the secret"}});
  ASSERT_TRUE(got);
  // Comparing the whole value also proves that no "required" member was written.
  EXPECT_EQ(*got, parse(R"({"type":"object","properties":{
      "name":{"type":"string","description":"the secret"},
      "call":{"type":"string","description":"the second step: the call the first step answered"},
      "sealed":{"type":"string","description":"the second step: the value sealed to the call's key — never the value"}}})"));
}

TEST(Schema, WithHoldersAddsAListOfNodeAndModule) {
  // Builders are meant to be stacked: this one takes the result of VaultIntake, and the last check
  // shows that the intake's own properties are still there.
  auto got = WithHolders(*VaultIntake({{"module", "m"}}));
  ASSERT_TRUE(got);
  const json::Value& holders = (*got)["properties"]["holders"];
  EXPECT_EQ(holders["type"], "array");
  EXPECT_EQ(holders["items"]["type"], "object");
  EXPECT_EQ(holders["items"]["properties"]["node"]["type"], "string");
  EXPECT_EQ(holders["items"]["properties"]["module"]["type"], "string");
  // Together with the two checks above, the count shows that a holder has node and module and
  // nothing else.
  EXPECT_EQ(holders["items"]["properties"].size(), 2u);
  EXPECT_TRUE((*got)["properties"].contains("sealed"));
}

TEST(Schema, ConfigInputTakesAnyValueAndANumericLimit) {
  auto got = ConfigInput({{"key", "k"}, {"value", "v"}, {"limit", "l"}});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, parse(R"({"type":"object","properties":{
      "key":{"type":"string","description":"k"},
      "value":{"description":"v"},
      "limit":{"type":"number","description":"l"}}})"));
}

TEST(Schema, ObjectListsAreArraysOfObjects) {
  VerbRow row;
  row.name = "own";
  row.properties = {{"credentials", "the credentials"}};
  // The name in the row's lists must match one of its properties. Unlike Listed, this builder
  // makes the items objects rather than texts, and it keeps the description in the same way.
  row.lists = {"credentials"};
  auto got = ObjectListsInput(row);
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["properties"]["credentials"],
            parse(R"({"type":"array","items":{"type":"object"},"description":"the credentials"})"));
}

}  // namespace
}  // namespace orvel::catalogue

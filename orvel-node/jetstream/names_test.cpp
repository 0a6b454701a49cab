// The bucket names of states and the keys taken, as other tools read them.
#include "orvel-node/jetstream/names.h"

#include <gtest/gtest.h>

namespace orvel::node::jetstream {
namespace {

TEST(BucketFor, NamesTheBucketStreamAndSubjectsOfAState) {
  // Hyphens pass through unchanged and only the dot becomes an underscore.
  auto b = BucketFor("orvel-delivery-watchman.findings");
  ASSERT_TRUE(b.has_value()) << b.error().text();
  EXPECT_EQ(b->Bucket, "orvel-delivery-watchman_findings");
  EXPECT_EQ(b->Stream, "KV_orvel-delivery-watchman_findings");
  EXPECT_EQ(b->SubjectPrefix, "$KV.orvel-delivery-watchman_findings.");
  // The halves are joined as they stand, even when the state repeats a word of the module.
  EXPECT_EQ(BucketFor("orvel-conditions.conditions")->Bucket, "orvel-conditions_conditions");
  EXPECT_EQ(BucketFor("node-engine.have")->Bucket, "node-engine_have");
}

// Covers a missing dot, an empty half on either side, and bytes outside the set in each half.
TEST(BucketFor, RefusesNamesOutsideLowerCaseLettersDigitsAndHyphens) {
  struct Case {
    const char* state;
    const char* says;
  };
  // Each text is searched for inside the message, since a refused half is reported after the whole
  // state has been quoted. Only the first row spells out a complete message.
  for (const Case& c : std::initializer_list<Case>{
           {"conditions", "the state \"conditions\" names no module: kept states are named module.state"},
           {"Orvel.conditions", "the module name \"Orvel\" is not made of a-z, 0-9 and - only"},
           {"orvel_x.conditions", "the module name \"orvel_x\" is not made of a-z, 0-9 and - only"},
           {".conditions", "the module name \"\" is not made of a-z, 0-9 and - only"},
           {"m.", "the state name \"\" is not made of a-z, 0-9 and - only"},
           {"m.a.b", "the state name \"a.b\" is not made of a-z, 0-9 and - only"},
           {"m.a b", "the state name \"a b\" is not made of a-z, 0-9 and - only"},
           {"m.held>", "the state name \"held>\" is not made of a-z, 0-9 and - only"},
       }) {
    auto b = BucketFor(c.state);
    // Stops the test here on an unexpected success, because error() below is meaningful only for a
    // failed result.
    ASSERT_FALSE(b.has_value()) << c.state;
    EXPECT_NE(b.error().text().find(c.says), std::string::npos) << b.error().text();
  }
}

TEST(CheckKey, TakesTheKeysTheRecordsUse) {
  // Between them the keys use every punctuation mark that isKeyByte takes, and "K.Upper" shows
  // that capitals, refused in state names, are fine in keys.
  for (const char* key : {"machine.node_7.disk_full", "module._.x", "n1.orvel-conditions",
                          "00001766237527000000000-000001", "a/b=c-d_e", "K.Upper"}) {
    // An Error tests true when it holds a failure, so false here means the key was taken.
    EXPECT_FALSE(CheckKey(key)) << key << ": " << CheckKey(key).text();
  }
  // Exactly 1024 bytes still passes; the refusal table below tries 1025.
  EXPECT_FALSE(CheckKey(std::string(kMostKeyBytes, 'k')));
}

TEST(CheckKey, RefusesWhatIsNoSubjectTokenClearly) {
  struct Case {
    // A std::string rather than a literal, because the over-long key is built from a repeat count.
    std::string key;
    const char* says;
  };
  // "a.*" and "a.>" satisfy the dot rules, so only the byte check can refuse them. The dot rows
  // are made of permitted bytes and so get past that check to the rule they test.
  for (const Case& c : std::initializer_list<Case>{
           {"", "the key \"\" is refused: it is empty"},
           {"a b", "the key \"a b\" is refused: a key is made of letters, digits and - / _ = . only"},
           {"a.*", "a key is made of letters, digits and - / _ = . only"},
           {"a.>", "a key is made of letters, digits and - / _ = . only"},
           {"caf\xc3\xa9", "a key is made of letters, digits and - / _ = . only"},
           {".a", "a key neither begins nor ends with a dot"},
           {"a.", "a key neither begins nor ends with a dot"},
           {"a..b", "a key has no two dots in a row"},
           {std::string(kMostKeyBytes + 1, 'k'), "it is longer than 1024 bytes"},
       }) {
    Error err = CheckKey(c.key);
    ASSERT_TRUE(err) << c.key;
    EXPECT_NE(err.text().find(c.says), std::string::npos) << err.text();
  }
}

}  // namespace
}  // namespace orvel::node::jetstream

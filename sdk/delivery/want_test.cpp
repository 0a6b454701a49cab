// Reading and checking wants, and the version rule every stored record of
// the package shares.
#include "sdk/base/testing/ok.h"
#include "sdk/delivery/want.h"

#include <gtest/gtest.h>

#include "sdk/delivery/fields.h"
#include "sdk/delivery/version.h"

namespace orvel::delivery {
namespace {

// Checks DecodeWant from JSON text through to a Want or an error message. The tests splice these
// well-formed constants into records, decode them and compare fields or error text, so the wording
// of the messages is pinned as well. One table covers the rules of Check; the other covers the
// version rule and the reading, which run before Check and so fail first.
const std::string kFp1 = "src2:" + std::string(64, 'a');
const std::string kFp2 = "src2:" + std::string(64, 'b');
const std::string kD1 = "sha256:" + std::string(64, '1');

// Adds the quotes of a JSON string but escapes nothing, so the text must hold no quote, backslash
// or control character.
std::string q(const std::string& s) { return "\"" + s + "\""; }

// Compares the whole struct, so a member read into the wrong field shows up. The nested "unknown"
// member must be skipped without an error. The four flags are left out and must stay false: Check
// would refuse each of them beside the members given here.
TEST(DecodeWant, ReadsEveryMember) {
  auto w = DecodeWant(R"({"v":1,"fp":)" + q(kFp1) + R"(,"composed":)" + q(kD1) + R"(,"newest":)" + q(kFp2) +
                      R"(,"rule":4,"backup":"skip","words":"w","yes":)" + q(kD1) +
                      R"(,"release":"r7","unknown":{"deep":[1,{"x":null}]}})");
  ASSERT_OK(w);
  Want want;
  want.V = 1;
  want.FP = kFp1;
  want.Composed = kD1;
  want.Newest = kFp2;
  // Ties the number 4 in the record to the constant kRuleStep.
  want.Rule = kRuleStep;
  want.Backup = "skip";
  want.Words = "w";
  want.Yes = kD1;
  want.Release = "r7";
  EXPECT_EQ(*w, want);
}

// "FP" and "fp" carry different fingerprints, and the exact spelling must supply the value. "V"
// has no exact rival, so it must satisfy the version rule by itself. "PUT" is needed along with
// "hOLD", since a hold without a put is refused.
TEST(DecodeWant, MatchesKeysWithoutRegardToCaseButAnExactMatchWins) {
  auto w = DecodeWant(R"({"V":1,"FP":)" + q(kFp2) + R"(,"fp":)" + q(kFp1) + R"(,"Composed":)" + q(kD1) +
                      R"(,"PUT":true,"hOLD":true})");
  ASSERT_OK(w);
  EXPECT_EQ(w->FP, kFp1);
  EXPECT_EQ(w->Composed, kD1);
  EXPECT_TRUE(w->Put);
  EXPECT_TRUE(w->Hold);
}

// Most cases break a single rule. Those that break several pin the order: a bare version lacks
// both fingerprint and composition and is answered for the fingerprint, while a bare hold is
// answered before the fingerprint is looked at. Rules 10 and 11 sit on either side of the upper
// bound.
TEST(DecodeWant, AppliesTheChecksInOrder) {
  // Left without braces, so a case can append members before closing the object.
  const std::string good = R"("v":1,"fp":)" + q(kFp1) + R"(,"composed":)" + q(kD1);
  // "delivery:" appears twice because the cause keeps its own prefix when the name of the checked
  // member is put in front of it.
  const std::string noFingerprint =
      R"(delivery: a want's fingerprint: delivery: "" is not a fingerprint of the new form, src2: and 64 lowercase hex digits)";
  const std::string removedNamesNothing =
      "delivery: a removed want names no fingerprint, composition, rule, backup answer or put";
  struct Case {
    std::string name;
    std::string json;
    std::string want;  // empty: good
  } cases[] = {
      {"only the version", R"({"v":1})", noFingerprint},
      {"good", "{" + good + "}", ""},
      {"removed with words", R"({"v":1,"removed":true,"words":"gone"})", ""},
      {"removed with a rule", R"({"v":1,"removed":true,"rule":3})", removedNamesNothing},
      {"removed with a fingerprint", R"({"v":1,"removed":true,"fp":)" + q(kFp1) + "}", removedNamesNothing},
      {"removed with self", R"({"v":1,"removed":true,"self":true})", removedNamesNothing},
      {"removed with a put", R"({"v":1,"removed":true,"put":true})", removedNamesNothing},
      {"removed with a release", R"({"v":1,"removed":true,"release":"r"})", removedNamesNothing},
      {"hold without put", "{" + good + R"(,"hold":true})", "delivery: only a put holds a want"},
      {"hold comes before the fingerprint", R"({"v":1,"hold":true})", "delivery: only a put holds a want"},
      {"put and hold", "{" + good + R"(,"put":true,"hold":true})", ""},
      {"put with newest", "{" + good + R"(,"put":true,"newest":)" + q(kFp2) + "}",
       "delivery: a put's want is held back by no rule"},
      {"put with a rule", "{" + good + R"(,"put":true,"rule":2})", "delivery: a put's want is held back by no rule"},
      {"self without composition", R"({"v":1,"fp":)" + q(kFp1) + R"(,"self":true})", ""},
      {"self with a composition", "{" + good + R"(,"self":true})",
       "delivery: the want of " + kFp1 + " says the node composes it, and names a composition"},
      {"no composition", R"({"v":1,"fp":)" + q(kFp1) + "}",
       "delivery: the want of " + kFp1 +
           " names no composition: a want names the digest of the one composition it allows (ADR 0539 clause 1), "
           "unless the node composes it itself"},
      {"bad composition", R"({"v":1,"fp":)" + q(kFp1) + R"(,"composed":"sha256:ab"})",
       R"(delivery: a want's composition digest "sha256:ab" is not sha256:<64 lowercase hex digits>)"},
      {"bad yes", "{" + good + R"(,"yes":"yes"})",
       R"(delivery: the digest a want's yes allows "yes" is not sha256:<64 lowercase hex digits>)"},
      {"release without yes", "{" + good + R"(,"release":"r7"})",
       "delivery: the want of " + kFp1 + " names the release r7 and no yes it gave"},
      {"yes with release", "{" + good + R"(,"yes":)" + q(kD1) + R"(,"release":"r7"})", ""},
      {"backup again", "{" + good + R"(,"backup":"again"})", ""},
      {"backup Again", "{" + good + R"(,"backup":"Again"})",
       R"(delivery: the backup answer "Again" is not again or skip)"},
      {"held back", "{" + good + R"(,"newest":)" + q(kFp2) + R"(,"rule":10})", ""},
      {"newest equal to fp", "{" + good + R"(,"newest":)" + q(kFp1) + R"(,"rule":3})",
       "delivery: a want at its newest fingerprint names no rule holding it back"},
      {"rule 11", "{" + good + R"(,"newest":)" + q(kFp2) + R"(,"rule":11})",
       "delivery: a want held back names the rule 11, which is not one of 1 to 10"},
      {"newest without rule", "{" + good + R"(,"newest":)" + q(kFp2) + "}",
       "delivery: a want held back names the rule 0, which is not one of 1 to 10"},
      {"rule without newest", "{" + good + R"(,"rule":3})",
       R"(delivery: a want's newest fingerprint: delivery: "" is not a fingerprint of the new form, src2: and 64 lowercase hex digits)"},
      {"bad newest", "{" + good + R"(,"newest":"src2:1","rule":3})",
       R"(delivery: a want's newest fingerprint: delivery: "src2:1" is not a fingerprint of the new form, src2: and 64 lowercase hex digits)"},
  };
  for (const auto& c : cases) {
    auto w = DecodeWant(c.json);
    // A decoded want is turned into an empty string, so one comparison serves good and bad cases
    // alike.
    EXPECT_EQ(w ? std::string() : w.error().text(), c.want) << c.name;
  }
}

// The version rule and the reading, through the want's decoder: the same
// `Decode` reads haves and placement records.
TEST(DecodeWant, RefusesRecordsOfAnotherVersionOrShape) {
  // Starts with a comma and ends with the closing brace, so each case writes only the opening and
  // its version. The "no version" case cuts the comma off with substr(1).
  const std::string rest = R"(,"fp":)" + q(kFp1) + R"(,"composed":)" + q(kD1) + "}";
  // Shared by an absent "v", a null "v" and a record that is JSON null: all three count as having
  // no version.
  const std::string noVersion = "delivery: unknown value version: no version in the value, this reader reads 1";
  // A version that is an integer but not 1 is unknown; one that is no integer in range is a broken
  // record. Hence 2, 0 and -1 set unknownVersion, while "1", 1.5, 1.0 and 18446744073709551616,
  // too large for 64 bits, do not.
  struct Case {
    std::string name;
    std::string json;
    std::string prefix;  // the error's text, or its beginning when `whole` is false
    bool whole;
    bool unknownVersion;
  } cases[] = {
      {"version 2", R"({"v":2)" + rest, "delivery: unknown value version: the value is version 2, this reader reads 1",
       true, true},
      {"version 0", R"({"v":0)" + rest, "delivery: unknown value version: the value is version 0, this reader reads 1",
       true, true},
      {"version -1", R"({"v":-1)" + rest,
       "delivery: unknown value version: the value is version -1, this reader reads 1", true, true},
      {"no version", "{" + rest.substr(1), noVersion, true, true},
      {"null version", R"({"v":null)" + rest, noVersion, true, true},
      {"JSON null", "null", noVersion, true, true},
      {"upper-case V", R"({"V":2)" + rest,
       "delivery: unknown value version: the value is version 2, this reader reads 1", true, true},
      {"version as text", R"({"v":"1")" + rest, "delivery: value is not JSON: ", false, false},
      {"fractional version", R"({"v":1.5)" + rest, "delivery: value is not JSON: ", false, false},
      {"version 1.0", R"({"v":1.0)" + rest, "delivery: value is not JSON: ", false, false},
      {"version true", R"({"v":true)" + rest, "delivery: value is not JSON: ", false, false},
      {"version object", R"({"v":{"n":1})" + rest, "delivery: value is not JSON: ", false, false},
      {"huge version", R"({"v":18446744073709551616)" + rest, "delivery: value is not JSON: ", false, false},
      {"empty", "", "delivery: value is not JSON: ", false, false},
      {"truncated", R"({"v":1,"fp":)", "delivery: value is not JSON: ", false, false},
      {"trailing text", R"({"v":1} x)", "delivery: value is not JSON: ", false, false},
      {"array", R"([{"v":1}])", "delivery: value is not JSON: ", false, false},
      {"text", R"("v")", "delivery: value is not JSON: ", false, false},
      {"fingerprint as number", R"({"v":1,"fp":5})", "delivery: value does not fit its shape: ", false, false},
      {"removed as text", R"({"v":1,"removed":"yes"})", "delivery: value does not fit its shape: ", false, false},
      {"rule as fraction", R"({"v":1,"rule":1.5})", "delivery: value does not fit its shape: ", false, false},
      {"rule as text", R"({"v":1,"Rule":"3"})", "delivery: value does not fit its shape: ", false, false},
      {"words as list", R"({"v":1,"words":["a"]})", "delivery: value does not fit its shape: ", false, false},
  };
  for (const auto& c : cases) {
    auto w = DecodeWant(c.json);
    // Ends the test on a success, because the lines below read the error, which a decoded want
    // does not have.
    ASSERT_FALSE(w) << c.name;
    const std::string& text = w.error().text();
    if (c.whole) {
      EXPECT_EQ(text, c.prefix) << c.name;
    } else {
      // The cause after the prefix comes from the JSON reading, so only its presence is checked,
      // not its wording.
      EXPECT_EQ(text.substr(0, c.prefix.size()), c.prefix) << c.name << ": " << text;
      EXPECT_GT(text.size(), c.prefix.size()) << c.name << ": the cause is told";
    }
    // Looks for the wrapped cause, which is how callers tell a newer record from a broken one. It
    // is checked for broken records too, where it must be absent.
    EXPECT_EQ(is(w.error(), ErrUnknownVersion), c.unknownVersion) << c.name;
  }
}

// The byte 0xFF can never occur in UTF-8. The record's tail is an ordinary literal, since a raw
// one would keep \xff as four characters of text.
TEST(DecodeWant, ToleratesInvalidUtf8AsTheReplacementCharacter) {
  auto w = DecodeWant(R"({"v":1,"fp":)" + q(kFp1) + R"(,"composed":)" + q(kD1) + ",\"words\":\"a\xff\"}");
  ASSERT_OK(w);
  // EF BF BD is U+FFFD in UTF-8: one bad byte becomes three, and the "a" before it is kept.
  EXPECT_EQ(w->Words, "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace orvel::delivery

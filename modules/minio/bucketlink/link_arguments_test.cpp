// The link tool's arguments read from their text come out as read from the
// value, for plain texts and every other form alike.
#include "modules/minio/bucketlink/link_arguments.h"

#include <string>

#include <gtest/gtest.h>

#include "sdk/base/testing/ok.h"

namespace orvel::bucketlink {
namespace {

// Joins the four results with "|", so one string comparison covers them all. A refusal contributes
// its message, so two readings match only if they also refuse in the same words. An empty object
// gives "|||300".
std::string Outcome(const LinkArguments& a) {
  return a.Bucket + "|" + a.Key + "|" + a.Method + "|" +
         (a.Seconds ? std::to_string(*a.Seconds) : "refused: " + a.Seconds.error().text());
}

// Compares the two overloads only with each other, so a mistake they share would pass here; the
// tests below pin exact outcomes.
TEST(LinkArguments, TheTextReadsAsTheValue) {
  // The long integers sit on both sides of the 64-bit signed limits: 9223372036854775807 still
  // fits and 9223372036854775808 does not. Repeated names appear in both orders, text before
  // number and number before text, so a difference in which one counts shows up either way.
  const char* texts[] = {
      R"({})",
      R"({"bucket":"photos","key":"k","method":"get"})",
      R"({"bucket":"photos","key":"a\/b \"q\" \u00e9\ud83d\ude00","method":"put","seconds":600})",
      R"({"bucket":"photos","key":"k","method":"get","seconds":0})",
      R"({"bucket":"photos","key":"k","method":"get","seconds":-5})",
      R"({"bucket":"photos","key":"k","method":"get","seconds":-0})",
      R"({"bucket":"photos","key":"k","method":"get","seconds":9223372036854775807})",
      R"({"bucket":"photos","key":"k","method":"get","seconds":9223372036854775808})",
      R"({"bucket":"photos","key":"k","method":"get","seconds":-9223372036854775808})",
      R"({"bucket":"photos","key":"k","method":"get","seconds":-9223372036854775809})",
      R"({"bucket":"photos","key":"k","method":"get","seconds":18446744073709551616})",
      R"({"bucket":"photos","key":"k","method":"get","seconds":30.5})",
      R"({"bucket":"photos","key":"k","method":"get","seconds":6e1})",
      R"({"bucket":"photos","key":"k","method":"get","seconds":"30"})",
      R"({"bucket":"photos","key":"k","method":"get","seconds":null})",
      R"({"bucket":"photos","key":"k","method":"get","seconds":true})",
      R"({"bucket":"photos","key":"k","method":"get","seconds":[1]})",
      R"({"bucket":5,"key":"k","method":"get"})",
      R"({"bucket":null,"key":"k","method":"get"})",
      R"({"bucket":{"a":1},"key":"k","method":"get"})",
      R"({"Bucket":"photos","KEY":"k","method":"get"})",
      R"({"bucket":"first","bucket":"second","key":"k","method":"get"})",
      R"({"bucket":"first","bucket":7,"key":"k","method":"get"})",
      R"({"bucket":7,"bucket":"second","key":"k","method":"get"})",
      R"({"seconds":"x","seconds":60,"bucket":"b","key":"k","method":"get"})",
      R"({"seconds":60,"seconds":"x","bucket":"b","key":"k","method":"get"})",
      R"({"bucket":"b","key":"k","method":"get","other":{"deep":[1,2,{"x":null}]}})",
      R"({"bucket":"b","key":"lone \ud800 half","method":"get"})",
      // A number no double holds reads as its text, in the value as in the
      // text.
      R"({"bucket":"b","key":"k","method":"get","other":1e400})",
      R"({"bucket":"b","key":"k","method":"get","seconds":1e400})",
  };
  for (const char* text : texts) {
    // Splitting has to succeed for each text, the lone surrogate included; a failure ends the test
    // at that text.
    auto raw = json::RawObject::Split(text);
    ASSERT_OK(raw) << text;
    auto value = json::ParseHugeAsText(raw->text());
    // A text that does not parse as a value is expected to read like an empty object: three empty
    // texts and 300 seconds.
    const LinkArguments fromValue = ReadLinkArguments(value ? *value : json::Value::object());
    EXPECT_EQ(Outcome(ReadLinkArguments(*raw)), Outcome(fromValue)) << text;
  }
}

TEST(LinkArguments, PlainTextsAreReadAsTheyStand) {
  // The raw literal keeps the backslash, so the key arrives as a JSON escape and must come out as
  // a"b.
  auto raw = json::RawObject::Split(R"({"bucket":"photos","key":"a\"b","method":"put","seconds":42})");
  ASSERT_OK(raw);
  EXPECT_EQ(Outcome(ReadLinkArguments(*raw)), "photos|a\"b|put|42");
  // The number too large for a double sits in a member that is not an argument, so the texts
  // survive and the absent seconds give 300.
  auto overflow = json::RawObject::Split(R"({"bucket":"photos","key":"k","method":"put","n":-1e999})");
  ASSERT_OK(overflow);
  EXPECT_EQ(Outcome(ReadLinkArguments(*overflow)), "photos|k|put|300");
}

TEST(LinkArguments, ANumberNoDoubleHoldsIsRefusedInSecondsAndChangesNothingElsewhere) {
  // 10 to the power 400 written out in digits, beyond a double's range without using an exponent.
  const std::string digits401 = "1" + std::string(400, '0');
  // Numbers beyond a double are quoted in the refusal as they were written, down to the capital E.
  // 1e308 still fits in a double, so its refusal shows the number formatted anew, as 1e+308.
  const struct {
    std::string seconds;
    std::string outcome;
  } cases[] = {
      {"1e400", "photos|k|get|refused: link: seconds 1e400 is not a whole number"},
      {"1e309", "photos|k|get|refused: link: seconds 1e309 is not a whole number"},
      {"-1E400", "photos|k|get|refused: link: seconds -1E400 is not a whole number"},
      {digits401, "photos|k|get|refused: link: seconds " + digits401 + " is not a whole number"},
      {"1e308", "photos|k|get|refused: link: seconds 1e+308 is not a whole number"},
  };
  for (const auto& c : cases) {
    // The number is spliced in without quotes, so it stays a JSON number and not a text.
    const std::string text = R"({"bucket":"photos","key":"k","method":"get","seconds":)" + c.seconds + "}";
    auto raw = json::RawObject::Split(text);
    ASSERT_OK(raw) << text;
    EXPECT_EQ(Outcome(ReadLinkArguments(*raw)), c.outcome) << text;
  }
  // The huge number stands before seconds, so reading must get past it and still find 60.
  auto unread = json::RawObject::Split(R"({"bucket":"photos","key":"k","method":"get","size":1e400,"seconds":60})");
  ASSERT_OK(unread);
  EXPECT_EQ(Outcome(ReadLinkArguments(*unread)), "photos|k|get|60");
}

}  // namespace
}  // namespace orvel::bucketlink

// The one RFC 3339 reader of instant members.
#include "sdk/base/testing/ok.h"
#include "sdk/json/instant.h"

#include <gtest/gtest.h>

#include "sdk/json/raw.h"

namespace orvel::json {
namespace {

using namespace std::chrono;

// Each row goes through both the form check and the decoder, so a row marked true must also be a
// date an Instant holds, or the zero instant's text. A well-formed date in 1600 would pass the
// first and fail the second.
TEST(InstantTest, TakesTheOneFormAndRefusesLooserOnes) {
  struct Case {
    std::string text;
    bool form;
  };
  const Case cases[] = {
      {"2026-01-05T10:00:00Z", true},
      {"2026-01-05T10:00:00.5Z", true},
      {"2026-01-05T10:00:00.123456789Z", true},
      {"2026-01-05T10:00:00+01:00", true},
      {"2026-01-05T10:00:00-23:59", true},
      {"2024-02-29T23:59:59Z", true},
      {"0001-01-01T00:00:00Z", true},
      // What a Go time parser also takes and no writer here produces.
      {"2026-01-05T1:00:00Z", false},
      {"2026-01-05T10:00:00+24:00", false},
      {"2026-01-05T10:00:00,5Z", false},
      {"2026-01-05T10:00:00+23:60", false},
      // Not instants at all.
      {"2026-01-05T10:00:00", false},
      {"2026-01-05T10:00:00.Z", false},
      {"2026-01-05 10:00:00Z", false},
      {"2025-02-29T10:00:00Z", false},
      {"2026-01-05T24:00:00Z", false},
      {"2026-01-05T10:60:00Z", false},
      {"2026-01-05T10:00:60Z", false},
      {"2026-13-05T10:00:00Z", false},
      {"2026-01-05T10:00:00z", false},
      {"2026-01-05T10:00:00+0100", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsRfc3339(c.text), c.form) << c.text;
    // The text is quoted without escaping, so no row may hold a quote or a backslash. The empty
    // row arrives as two quote characters, a present but empty string, and is refused, while a raw
    // text of no bytes counts as absent and decodes.
    auto t = DecodeInstant("\"" + c.text + "\"");
    EXPECT_EQ(t.has_value(), c.form) << c.text;
    if (!c.form) {
      EXPECT_EQ(t.error().text(), "json: the text \"" + c.text + "\" is not an RFC 3339 instant this reader holds");
    }
  }
}

// The offset is taken off to reach UTC: 11:30 at +01:30 is 10:00. Writing gives Z in place of the
// offset and .25 without trailing zeros, so the instant comes back but not its original spelling.
TEST(InstantTest, ReadsTheInstantInUtcAndWritesItBack) {
  auto t = DecodeInstant(R"("2026-01-05T11:30:00.25+01:30")");
  ASSERT_OK(t);
  EXPECT_EQ(*t, sys_days{2026y / January / 5} + 10h + 250ms);
  EXPECT_EQ(InstantText(*t), "2026-01-05T10:00:00.25Z");
  std::string out;
  WriteInstant(out, Instant{});
  EXPECT_EQ(out, "\"0001-01-01T00:00:00Z\"");
  // The zero instant's own text, null and absence are all the zero instant.
  for (std::string_view raw : {R"("0001-01-01T00:00:00Z")", "null", ""}) {
    auto zero = DecodeInstant(raw);
    ASSERT_OK(zero) << raw;
    EXPECT_EQ(*zero, Instant{}) << raw;
  }
  // Years an Instant cannot hold are refused rather than wrapped around.
  EXPECT_FALSE(DecodeInstant(R"("1600-01-01T00:00:00Z")"));
  EXPECT_EQ(DecodeInstant("5").error().text(), "json: a number is not an instant");
}

// Only the exact zero instant gets the year 0001 text. One nanosecond later is an ordinary instant
// just past the start of 1970, so whether an instant is zero must be decided before its fraction
// is dropped.
TEST(InstantTest, WritesWholeSecondsWithTheZeroInstantsOwnText) {
  struct Case {
    Instant at;
    std::string text;
  } cases[] = {
      {Instant{}, "0001-01-01T00:00:00Z"},
      {Instant{} + 1ns, "1970-01-01T00:00:00Z"},
      {Instant{} + 1s, "1970-01-01T00:00:01Z"},
      {sys_days{2026y / January / 5} + 10h + 999ms, "2026-01-05T10:00:00Z"},
      {sys_days{2026y / December / 31} + 23h + 59min + 59s + 500ms, "2026-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(InstantSecondsText(c.at), c.text) << InstantText(c.at);
}

TEST(InstantTest, MembersNameTheirKeyAndTellAbsentFromNull) {
  auto obj = RawObject::Split(R"({"at":"2026-01-05T10:00:00Z","gone":null,"bad":"soon"})");
  ASSERT_OK(obj);
  Instant at;
  EXPECT_OK(MemberInstant(*obj, "at", at));
  EXPECT_EQ(at, sys_days{2026y / January / 5} + 10h);
  EXPECT_EQ(MemberInstant(*obj, "bad", at).text(),
            "json: the member \"bad\": json: the text \"soon\" is not an RFC 3339 instant this reader holds");
  // Starts out holding a value, so that absence, which keeps it, and null, which empties it, can
  // be told apart.
  std::optional<Instant> maybe = Instant{};
  EXPECT_OK(MemberOptionalInstant(*obj, "absent", maybe));
  EXPECT_TRUE(maybe.has_value());
  EXPECT_OK(MemberOptionalInstant(*obj, "gone", maybe));
  EXPECT_FALSE(maybe.has_value());
}

}  // namespace
}  // namespace orvel::json

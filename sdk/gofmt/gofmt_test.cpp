// Tests of the Go message verbs. Every expected text is what Go itself
// prints for the same input (strconv.Quote, fmt's %v, Duration.String,
// time.Format and time.Parse with the RFC 3339 layouts).

#include "sdk/gofmt/gofmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace orvel::gofmt {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// 2026-01-05T10:00:00Z.
constexpr int64_t kJan5 = 1'767'607'200;

// A negative `nanos` reaches back before the second: AtUnix(0, -1) is the last nanosecond of 1969.
// The product is formed in int64_t, so `secs` has to stay within about 9.2 billion either side of
// zero; the tests of the extreme instants build them from the numeric limits instead.
Instant AtUnix(int64_t secs, int64_t nanos = 0) { return Instant{Nanos{secs * 1'000'000'000 + nanos}}; }

// Both sides are std::string and not char pointers, so that a case can hold NUL bytes when it is
// built with an explicit length.
struct TextCase {
  std::string in;
  std::string want;
};

// Runs each case through Quote and through AppendQuoted, so the two entry points are held to the
// same text.
TEST(QuoteTest, EscapesAsStrconvQuote) {
  const TextCase cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a b", R"("a b")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"it's", R"("it's")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      // Other ASCII controls and DEL take \x, not \u.
      {std::string("\x00\x01\x1b\x1f\x7f", 5), R"("\x00\x01\x1b\x1f\x7f")"},
      // Bytes that are not UTF-8, one escape each.
      {"\xff", R"("\xff")"},
      {"\xc3", R"("\xc3")"},
      {"\xc3(", R"("\xc3(")"},
      {"\xe2\x82", R"("\xe2\x82")"},
      {"\xe2\x82z", R"("\xe2\x82z")"},
      {"\xc0\x80", R"("\xc0\x80")"},               // overlong NUL
      {"\xe0\x80\x80", R"("\xe0\x80\x80")"},       // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},       // a surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\xf8\x88\x80\x80\x80", R"("\xf8\x88\x80\x80\x80")"},
      {"\x80", R"("\x80")"},
      {"ok\xffok", R"("ok\xffok")"},
      // A U+FFFD that is really there is printable.
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      // Printable runes stay as they are.
      {"é", "\"é\""},
      {"日本語", "\"日本語\""},
      {"e\u0301", "\"e\u0301\""},          // combining mark (Mn)
      {"\u20dd", "\"\u20dd\""},            // enclosing mark (Me)
      {"\u0903", "\"\u0903\""},            // spacing mark (Mc)
      {"\u2160\u2460", "\"\u2160\u2460\""},  // numbers Nl, No
      {"\u2014\u2018\u203f", "\"\u2014\u2018\u203f\""},  // punctuation Pd, Pi, Pc
      {"\u20ac\u2200\u02c6\u2603", "\"\u20ac\u2200\u02c6\u2603\""},  // symbols Sc, Sm, Sk, So
      {"\U0001F600", "\"\U0001F600\""},
      {"\u034f", "\"\u034f\""},  // combining grapheme joiner is a mark
      // Spaces other than U+0020, controls, format, private and unassigned.
      {"\u00a0", R"("\u00a0")"},
      {"\u00ad", R"("\u00ad")"},
      {"\u0085", R"("\u0085")"},
      {"\u061c", R"("\u061c")"},
      {"\u2000\u3000", R"("\u2000\u3000")"},
      {"\u200b\u200d\ufeff", R"("\u200b\u200d\ufeff")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"\ue000", R"("\ue000")"},
      {"\u0378", R"("\u0378")"},
      {"\ufffe", R"("\ufffe")"},
      {"\U000E0001", R"("\U000e0001")"},
      {"\U0001D173", R"("\U0001d173")"},
      {"\U000F0000", R"("\U000f0000")"},
      {"\U0010FFFF", R"("\U0010ffff")"},
      {"key\u00a0\xff\n", R"("key\u00a0\xff\n")"},
  };
  for (const auto& c : cases) {
    // The message gives the length and not the input itself, since many inputs hold control
    // characters or bytes that are not UTF-8.
    EXPECT_EQ(Quote(c.in), c.want) << "input bytes " << c.in.size();
    // Appended after what a text holds already, which stays as it was.
    std::string appended = "prefix ";
    AppendQuoted(appended, c.in);
    EXPECT_EQ(appended, "prefix " + c.want) << "input bytes " << c.in.size();
  }
}

// The quote that needs a backslash depends on the quotes around it: here ' is escaped and " is
// not, the reverse of Quote. A value that is no rune becomes U+FFFD, which is printable and
// therefore appears as its three UTF-8 bytes, without an escape.
TEST(QuoteRuneTest, EscapesAsStrconvQuoteRune) {
  const struct {
    char32_t in;
    std::string want;
  } cases[] = {
      {U'a', "'a'"},
      {U'.', "'.'"},
      {U' ', "' '"},
      {U'\'', R"('\'')"},
      {U'"', R"('"')"},
      {U'\\', R"('\\')"},
      {U'\n', R"('\n')"},
      {0, R"('\x00')"},
      {0x7f, R"('\x7f')"},
      {0xff, "'ÿ'"},  // a byte is taken as the rune of that value
      {0xa0, R"('\u00a0')"},
      {0x200b, R"('\u200b')"},
      {0x1F600, "'\U0001F600'"},
      {0xE0001, R"('\U000e0001')"},
      {0xD800, "'\xef\xbf\xbd'"},    // no rune: U+FFFD
      {0x110000, "'\xef\xbf\xbd'"},
  };
  // The cast makes the message show the code point as a number; C++20 deletes the operator that
  // would stream a char32_t into a narrow stream.
  for (const auto& c : cases) EXPECT_EQ(QuoteRune(c.in), c.want) << static_cast<uint32_t>(c.in);
}

// The form follows the decimal exponent of the shortest digits that read back as the same double:
// from -4 to 5 the number is written plainly, outside that range with an exponent of at least two
// digits. So 999999.9 (exponent 5) stays plain while 1e6 turns into 1e+06, and 0.0001 stays plain
// while 0.00001 turns into 1e-05. The cases on both sides of these borders pin them down.
TEST(FloatTest, PrintsAsGoPercentV) {
  const struct {
    double in;
    std::string want;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-1, "-1"},
      {12, "12"},
      {300, "300"},
      {30.5, "30.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {100.0 / 3, "33.333333333333336"},
      {123.456, "123.456"},
      {100000, "100000"},
      {123456, "123456"},
      {999999, "999999"},
      {999999.9, "999999.9"},
      {123456.789, "123456.789"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {9999999, "9.999999e+06"},
      {123456789, "1.23456789e+08"},
      {-2.5e7, "-2.5e+07"},
      {1e20, "1e+20"},
      {1e21, "1e+21"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {9223372036854775807.0, "9.223372036854776e+18"},
      {1e100, "1e+100"},
      {0.0001, "0.0001"},
      {0.00015, "0.00015"},
      {0.000123, "0.000123"},
      {0.00001, "1e-05"},
      {-1e-7, "-1e-07"},
      {1.5e-7, "1.5e-07"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(Float(c.in), c.want) << c.want;
}

// Strings print without quotes at any depth, and object keys come out sorted whatever their order
// in the input. Integers pass through a double and lose digits beyond its precision:
// 18446744073709551615 is 2^64 - 1, rounds to 2^64, and prints as 1.8446744073709552e+19.
TEST(ValueTest, PrintsWhatGoDecodesAsPercentV) {
  const TextCase cases[] = {
      {"null", "<nil>"},
      {"true", "true"},
      {"false", "false"},
      {R"("a b")", "a b"},
      {R"("")", ""},
      {R"("say \"hi\"\n")", "say \"hi\"\n"},
      // Every number is a float64 in Go, integers too.
      {"30.5", "30.5"},
      {"300", "300"},
      {"-7", "-7"},
      {"1000000", "1e+06"},
      {"123456789", "1.23456789e+08"},
      {"1e20", "1e+20"},
      {"2.50", "2.5"},
      {"0.00001", "1e-05"},
      {"18446744073709551615", "1.8446744073709552e+19"},
      {"-9223372036854775808", "-9.223372036854776e+18"},
      {"123456789012345678901", "1.2345678901234568e+20"},
      {"[]", "[]"},
      {"{}", "map[]"},
      {R"([1,"a",null,true,[]])", "[1 a <nil> true []]"},
      {R"({"b":1,"a":"x"})", "map[a:x b:1]"},
      {R"({"k":[1,{"z":null,"y":[2.5]}],"A":false})", "map[A:false k:[1 map[y:[2.5] z:<nil>]]]"},
      {R"({"é":2,"z":1,"Z":0})", "map[Z:0 z:1 é:2]"},  // bytewise key order
      {R"({"a b":"c d"})", "map[a b:c d]"},
      {R"([{},[{}],{"x":[]}])", "[map[] [map[]] map[x:[]]]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Value(json::Value::parse(c.in)), c.want) << c.in;
  }
  // Built from a double and not from text, so the negative sign reaches Value whatever a parser
  // makes of "-0".
  EXPECT_EQ(Value(json::Value(-0.0)), "-0");
}

// An array that holds one array prints with no separators, so the expected text is the input
// itself. A printer that called itself for each level would need 100,000 nested calls here.
// Parsing the value and destroying it have to cope with the same depth for the test to pass.
TEST(ValueTest, DeepNestingDoesNotExhaustTheStack) {
  constexpr int kDepth = 100'000;
  const std::string text = std::string(kDepth, '[') + std::string(kDepth, ']');
  EXPECT_EQ(Value(json::Value::parse(text)), text);
}

// Below one second a single unit is used, with a fraction if needed; from one minute up the
// smaller units are written even when zero, as in 1h0m0s. The smallest int64_t has no positive
// counterpart in that type, so its case, ending in 808 where the largest ends in 807, catches a
// plain negation. The micro sign is U+00B5, not the Greek letter that looks like it.
TEST(DurationTest, PrintsAsGoDurationString) {
  const struct {
    Nanos in;
    std::string want;
  } cases[] = {
      {Nanos{0}, "0s"},
      {Nanos{1}, "1ns"},
      {Nanos{999}, "999ns"},
      {Nanos{1000}, "1\u00b5s"},
      {Nanos{1001}, "1.001\u00b5s"},
      {Nanos{1500}, "1.5\u00b5s"},
      {milliseconds{1}, "1ms"},
      {microseconds{1100}, "1.1ms"},
      {milliseconds{250}, "250ms"},
      {Nanos{999'999'999}, "999.999999ms"},
      {seconds{1}, "1s"},
      {milliseconds{1500}, "1.5s"},
      {Nanos{1'000'000'001}, "1.000000001s"},
      {seconds{30}, "30s"},
      {Nanos{59'999'999'999}, "59.999999999s"},
      {seconds{60}, "1m0s"},
      {seconds{160}, "2m40s"},
      {minutes{15}, "15m0s"},
      {hours{1}, "1h0m0s"},
      {hours{1} + milliseconds{500}, "1h0m0.5s"},
      {minutes{90} + Nanos{1}, "1h30m0.000000001s"},
      {hours{168}, "168h0m0s"},
      {seconds{-5}, "-5s"},
      {Nanos{-1}, "-1ns"},
      {Nanos{-1500}, "-1.5\u00b5s"},
      {-minutes{2}, "-2m0s"},
      {Nanos{std::numeric_limits<int64_t>::max()}, "2562047h47m16.854775807s"},
      {Nanos{std::numeric_limits<int64_t>::min()}, "-2562047h47m16.854775808s"},
  };
  // The message shows the input in nanoseconds, since the table's seconds, minutes and hours were
  // converted to Nanos on initialization.
  for (const auto& c : cases) EXPECT_EQ(Duration(c.in), c.want) << c.in.count();
}

// Instants before 1970 check that the second is rounded down and the fraction counted forward from
// it. The smallest value is -9223372036.854775808 seconds, which is second -9223372037 plus
// 145224192 nanoseconds, hence the fraction .145224192.
TEST(Rfc3339Test, NanoFormsInUtc) {
  const struct {
    Instant in;
    std::string want;
  } cases[] = {
      {AtUnix(0), "1970-01-01T00:00:00Z"},
      {AtUnix(kJan5), "2026-01-05T10:00:00Z"},
      {AtUnix(kJan5, 500'000'000), "2026-01-05T10:00:00.5Z"},
      {AtUnix(kJan5, 120'000'000), "2026-01-05T10:00:00.12Z"},
      {AtUnix(kJan5, 1), "2026-01-05T10:00:00.000000001Z"},
      {AtUnix(kJan5, 123'456'789), "2026-01-05T10:00:00.123456789Z"},
      {AtUnix(946'684'800), "2000-01-01T00:00:00Z"},
      {AtUnix(1'709'251'199), "2024-02-29T23:59:59Z"},
      {AtUnix(-1), "1969-12-31T23:59:59Z"},
      {AtUnix(0, -1), "1969-12-31T23:59:59.999999999Z"},
      {AtUnix(-2'208'988'800), "1900-01-01T00:00:00Z"},
      {Instant{Nanos{std::numeric_limits<int64_t>::min()}}, "1677-09-21T00:12:43.145224192Z"},
      {Instant{Nanos{std::numeric_limits<int64_t>::max()}}, "2262-04-11T23:47:16.854775807Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(Rfc3339Nano(c.in), c.want) << c.want;
}

TEST(Rfc3339Test, SecondsCutTheFraction) {
  EXPECT_EQ(Rfc3339Seconds(AtUnix(kJan5, 999'999'999)), "2026-01-05T10:00:00Z");
  // One nanosecond before 1970 belongs to the second that began at 23:59:59; cutting toward zero
  // would give 1970-01-01T00:00:00Z.
  EXPECT_EQ(Rfc3339Seconds(AtUnix(0, -1)), "1969-12-31T23:59:59Z");
}

// Sets TZ for one test and puts the previous value back.
class LocalZone : public ::testing::Test {
 protected:
  // The value is copied because the pointer from getenv may stop being valid once setenv changes
  // the variable.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  // Runs after a failed assertion too, so later tests don't inherit the zone. An unset TZ is
  // removed again and not set to an empty string, because the C library treats the two
  // differently.
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // Makes the C library reread TZ; localtime_r is not required to do that by itself.
    tzset();
  }
  // Changes the environment of the whole process, so no other thread may be reading it or
  // converting local times meanwhile.
  static void Use(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  // Empty when TZ was not set before the test, which differs from a TZ set to an empty string.
  std::optional<std::string> saved_;
};

// EST5 means five hours behind UTC, so 10:00 UTC prints as 05:00 with -05:00. The angle brackets
// let a zone name hold signs and digits. The +14 case moves the date to the next day, and the last
// second of 1969 is shifted from a negative count.
TEST_F(LocalZone, ZoneOffsetOrZ) {
  // POSIX zone strings, so no zone database is needed; their sign is the
  // opposite of RFC 3339's.
  const struct {
    const char* tz;
    Instant in;
    std::string want;
  } cases[] = {
      {"UTC0", AtUnix(kJan5), "2026-01-05T10:00:00Z"},
      {"GMT0", AtUnix(kJan5, 999'999'999), "2026-01-05T10:00:00Z"},
      {"<+0530>-5:30", AtUnix(kJan5), "2026-01-05T15:30:00+05:30"},
      {"<+02>-2", AtUnix(kJan5), "2026-01-05T12:00:00+02:00"},
      {"EST5", AtUnix(kJan5), "2026-01-05T05:00:00-05:00"},
      {"<-0330>3:30", AtUnix(kJan5), "2026-01-05T06:30:00-03:30"},
      {"EST5", AtUnix(-1), "1969-12-31T18:59:59-05:00"},
      {"<+14>-14", AtUnix(kJan5), "2026-01-06T00:00:00+14:00"},
  };
  for (const auto& c : cases) {
    // Has to come before the call, which takes the zone from the process state.
    Use(c.tz);
    EXPECT_EQ(Rfc3339LocalSeconds(c.in), c.want) << c.tz;
  }
}

// The offset is subtracted to reach UTC: 04:30 at -05:30 is 10:00, and 10:00 on the 6th at +24:00
// is 10:00 on the 5th.
TEST(ParseRfc3339Test, ReadsWhatGoTimeParseReads) {
  const struct {
    std::string in;
    Instant want;
  } cases[] = {
      {"2026-01-05T10:00:00Z", AtUnix(kJan5)},
      {"2026-01-05T10:00:00.5Z", AtUnix(kJan5, 500'000'000)},
      {"2026-01-05T10:00:00.000000001Z", AtUnix(kJan5, 1)},
      {"2026-01-05T10:00:00.123456789Z", AtUnix(kJan5, 123'456'789)},
      {"2026-01-05T10:00:00.1234567899Z", AtUnix(kJan5, 123'456'789)},  // cut, not rounded
      {"2026-01-05T12:00:00+02:00", AtUnix(kJan5)},
      {"2026-01-05T04:30:00-05:30", AtUnix(kJan5)},
      {"2026-01-05T11:00:00.25+01:00", AtUnix(kJan5, 250'000'000)},
      {"1970-01-01T00:00:00-00:00", AtUnix(0)},
      {"2024-02-29T23:59:59Z", AtUnix(1'709'251'199)},
      {"1969-12-31T23:59:59.999999999Z", AtUnix(0, -1)},
      {"1900-01-01T00:00:00Z", AtUnix(-2'208'988'800)},
      // Go's layout parser is lenient in these ways too.
      {"2026-01-05T10:00:00,25Z", AtUnix(kJan5, 250'000'000)},
      {"2026-01-05T9:00:00Z", AtUnix(kJan5 - 3600)},
      {"2026-01-06T10:00:00+24:00", AtUnix(kJan5)},
      {"2026-01-05T11:00:00+00:60", AtUnix(kJan5)},
      // The ends of what an Instant holds.
      {"1677-09-21T00:12:43.145224192Z", Instant{Nanos{std::numeric_limits<int64_t>::min()}}},
      {"2262-04-11T23:47:16.854775807Z", Instant{Nanos{std::numeric_limits<int64_t>::max()}}},
  };
  for (const auto& c : cases) {
    Instant got{};
    // Stops the test at the first refusal, since `got` would then hold no parsed value to compare.
    ASSERT_TRUE(ParseRfc3339(c.in, got)) << c.in;
    EXPECT_EQ(got, c.want) << c.in;
  }
}

// Most cases differ from a readable text in one place, so each points at one check. The last two
// lie a single nanosecond outside the range of int64_t nanoseconds, next to the ends that the test
// above accepts.
TEST(ParseRfc3339Test, RefusesOtherForms) {
  const std::string cases[] = {
      "",
      "2026-01-05",
      "2026-01-05T10:00:00",
      "2026-01-05T10:00",
      "2026-01-05T10:00Z",
      "2026-01-05 10:00:00Z",
      "2026-01-05t10:00:00Z",
      "2026-01-05T10:00:00z",
      "2026-01-05T10:00:00 Z",
      " 2026-01-05T10:00:00Z",
      "2026-01-05T10:00:00Z ",
      "2026-01-05T10:00:00Zjunk",
      "2026-01-05T10:00:00.Z",
      "2026-01-05T10:00:00.5",
      "2026-01-05T10:00:00+0200",
      "2026-01-05T10:00:00+02",
      "2026-01-05T10:00:00+02:00:00",
      "2026-01-05T10:00:00*02:00",
      "2026-01-05T10:00:00+2:00",
      "2026-01-05T10:00:00+02:0a",
      "26-01-05T10:00:00Z",
      "+2026-01-05T10:00:00Z",
      "2026-1-05T10:00:00Z",
      "2026-01-5T10:00:00Z",
      "2026-01-05T123:00:00Z",
      "2026-01-05T-1:00:00Z",
      "2026-01-05T10:0:00Z",
      "2026-01-05T10:00:0Z",
      "2026-01-05T10:00:00.5.5Z",
      "2026-00-01T00:00:00Z",
      "2026-13-01T00:00:00Z",
      "2026-01-00T00:00:00Z",
      "2026-04-31T00:00:00Z",
      "2023-02-29T00:00:00Z",
      "2100-02-29T00:00:00Z",
      "2026-01-05T24:00:00Z",
      "2026-01-05T10:60:00Z",
      "2026-01-05T10:00:60Z",
      "2026-01-05T10:00:00+25:00",
      "2026-01-05T10:00:00+02:61",
      // Valid for Go, but beyond the years an Instant holds.
      "0000-01-01T00:00:00Z",
      "9999-12-31T23:59:59Z",
      "1677-09-21T00:12:43.145224191Z",
      "2262-04-11T23:47:16.854775808Z",
  };
  for (const auto& in : cases) {
    // Starts from a value other than zero, so that a parser which cleared its output before
    // failing would be noticed.
    Instant got = AtUnix(42);
    EXPECT_FALSE(ParseRfc3339(in, got)) << in;
    EXPECT_EQ(got, AtUnix(42)) << "changed on failure: " << in;
  }
}

// Covers both signs, with and without a fraction, and both ends of the range. The case ending in
// 10 nanoseconds is written as .00000001, its last zero dropped, so the parser has to scale eight
// digits back up to nine.
TEST(ParseRfc3339Test, ReadsBackWhatRfc3339NanoWrites) {
  const int64_t nanos[] = {0,
                           1,
                           -1,
                           999'999'999,
                           kJan5 * 1'000'000'000 + 10,
                           -4'000'000'000'000'000'123,
                           std::numeric_limits<int64_t>::min(),
                           std::numeric_limits<int64_t>::max()};
  for (const int64_t n : nanos) {
    const Instant t{Nanos{n}};
    Instant got{};
    ASSERT_TRUE(ParseRfc3339(Rfc3339Nano(t), got)) << Rfc3339Nano(t);
    EXPECT_EQ(got, t) << Rfc3339Nano(t);
  }
}

}  // namespace
}  // namespace orvel::gofmt

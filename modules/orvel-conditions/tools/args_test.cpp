/*
 * Tables of inputs and expected results pin down how the argument readers treat operators' typing.
 * The first test covers the text form that StrArg gives each JSON type, the second builds on it
 * for integers, and the third checks spans of time together with the exact failure text. Each case
 * names its input when it fails.
 */
#include "modules/orvel-conditions/tools/args.h"

#include <gtest/gtest.h>

#include "sdk/base/testing/ok.h"

namespace orvel::conditions {
namespace {

using namespace std::chrono_literals;

TEST(StrArg, TextsNumbersAndWords) {
  // The text ends in a no-break space, so trimming must go beyond ASCII white space. The values
  // 1e21 and 0.000001 check that no exponent is ever written.
  json::Value args =
      json::Parse(
          R"({"t":"  key \u00a0","n":90,"f":1.5,"big":1e21,"tiny":0.000001,"b":true,"no":false,"o":{},"z":null})")
          .value();
  struct Case {
    const char* name;
    const char* out;
  } cases[] = {{"t", "key"},
               {"n", "90"},
               {"f", "1.5"},
               {"big", "1000000000000000000000"},
               {"tiny", "0.000001"},
               {"b", "true"},
               {"no", "false"},
               {"o", ""},
               {"z", ""},
               {"missing", ""}};
  for (const auto& c : cases) EXPECT_EQ(StrArg(args, c.name), c.out) << c.name;
  EXPECT_EQ(StrArg(json::Value("not an object"), "t"), "");
}

TEST(IntArg, SignedDecimalOrTheFallback) {
  // The value of "h" has twenty digits and exceeds even the unsigned 64-bit range, so it must fall
  // back rather than wrap.
  json::Value args =
      json::Parse(R"({"a":"90","b":90,"c":"-3","d":"+4","e":"7.5","f":"x","g":2.5,"h":"99999999999999999999"," ":1})")
          .value();
  struct Case {
    const char* name;
    std::int64_t out;
  } cases[] = {{"a", 90}, {"b", 90}, {"c", -3}, {"d", 4}, {"e", 7}, {"f", 7}, {"g", 7}, {"h", 7}, {"missing", 7}};
  for (const auto& c : cases) EXPECT_EQ(IntArg(args, c.name, 7), c.out) << c.name;
}

TEST(Duration, DaysAndTheCompoundNotation) {
  struct Case {
    const char* in;
    std::chrono::nanoseconds out;
  } good[] = {
      {"2d", 48h},       {"7d", 168h},     {"90m", 90min},      {"30m", 30min},
      {"4h", 4h},        {"300ms", 300ms}, {"1h30m", 90min},    {"1.5h", 90min},
      {"-1.5h", -90min}, {"0", 0s},        {"+5s", 5s},         {".5s", 500ms},
      {"1.s", 1s},       {"2us", 2us},     {"2\xC2\xB5s", 2us}, {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
      {"0d", 0s},        {"-1d", -24h}};
  for (const auto& c : good) {
    auto d = ParseDuration(c.in);
    ASSERT_OK(d) << c.in << ": " << d.error().text();
    EXPECT_EQ(*d, c.out) << c.in;
  }
  // "9999999999h" is well formed but too long for 64-bit nanoseconds, and "2dd" fails because "2d"
  // is left once the last letter is cut.
  for (const char* bad : {"1.5d", "d", "", "5", "5x", "1h 30m", ".s", "-", "h", "9999999999h", "2dd", "abc"}) {
    auto d = ParseDuration(bad);
    ASSERT_FALSE(d) << bad;
    EXPECT_EQ(d.error().text(), std::string("\"") + bad + "\" is not a duration: 30m, 4h or 2d");
  }
}

}  // namespace
}  // namespace orvel::conditions

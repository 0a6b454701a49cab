// The exposition format's writer: escapes, numbers, names, and a whole
// family of each type byte for byte.
#include "orvel-node/metrics/exposition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvel::node::metrics {
namespace {

// Pins the text that Exposition produces. The static helpers are tried alone, through tables of
// inputs and expected results; then a single Exposition takes several families in a row, and its
// whole text is compared at the end, so order, spacing and left-out samples are checked together.
TEST(Exposition, EscapesHelpAndLabelValuesAsTheFormatReadsThem) {
  struct Case {
    const char* in;
    const char* help;
    const char* label;
  };
  // The fifth input is three characters: a backslash, a quote and a line feed. Help text gives
  // five, since the quote stays bare; a label value gives six. In the raw strings \n is two
  // characters, not a line feed.
  const Case cases[] = {
      {"plain words", "plain words", "plain words"},
      {R"(a\b)", R"(a\\b)", R"(a\\b)"},
      {"two\nlines", R"(two\nlines)", R"(two\nlines)"},
      {R"(say "hi")", R"(say "hi")", R"(say \"hi\")"},
      {"\\\"\n", R"(\\"\n)", R"(\\\"\n)"},
      {"tab\tand é", "tab\tand é", "tab\tand é"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Exposition::EscapeHelp(c.in), c.help) << c.in;
    EXPECT_EQ(Exposition::EscapeLabelValue(c.in), c.label) << c.in;
  }
}

TEST(Exposition, WritesNumbersThatReadBackTheSame) {
  struct Case {
    double in;
    const char* out;
  };
  // 1e15 is whole and below 2^53, so it takes the integer path and gets no exponent; 0.005, 2.5
  // and 1e-7 go through fmt's shortest form.
  const Case cases[] = {
      {0, "0"},
      {42, "42"},
      {-3, "-3"},
      {1e15, "1000000000000000"},
      {0.005, "0.005"},
      {2.5, "2.5"},
      {1e-7, "1e-07"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(Exposition::Number(c.in), c.out) << c.out;
}

TEST(Exposition, TakesOnlyNamesTheFormatAllows) {
  // "A9" has its digit after the first place, where "9a" below fails; "a:b" passes here and is
  // refused as a label name.
  for (const char* ok : {"a", "orvel_node_x_total", "_x", "a:b", "A9"}) EXPECT_TRUE(Exposition::MetricName(ok)) << ok;
  for (const char* bad : {"", "9a", "a-b", "a b", "a.b", "é"}) EXPECT_FALSE(Exposition::MetricName(bad)) << bad;
  EXPECT_TRUE(Exposition::LabelName("method"));
  for (const char* bad : {"a:b", "__name", "", "1x", "a-b"}) EXPECT_FALSE(Exposition::LabelName(bad)) << bad;
}

TEST(Exposition, WritesFamiliesOfEachType) {
  Exposition e;
  e.Family("x_total", Exposition::Type::Counter, "What \"x\" counts,\nin two lines.");
  e.Sample({}, 3);
  e.Sample({{"method", "orvel/state.get"}, {"why", "a \"quoted\"\nword"}}, 1);
  e.Family("y", Exposition::Type::Gauge, "Now.");
  e.Sample({}, 0.25);
  e.Family("z_seconds", Exposition::Type::Histogram, "How long.");
  // Two observations fell at or under 0.1 and three at or under 1. The count is 5, so the other
  // two show only in the +Inf bucket.
  e.Histogram({{"operation", "get"}}, {{0.1, 1}, {2, 3}, 4.5, 5});
  // A name the format does not allow writes nothing, its samples neither.
  e.Family("bad-name", Exposition::Type::Gauge, "Left out.");
  e.Sample({}, 1);
  e.Family("w", Exposition::Type::Gauge, "A label name it does not allow.");
  // The family's name is fine, so its HELP and TYPE lines stay and only this sample is dropped.
  e.Sample({{"le-x", "1"}}, 1);
  EXPECT_EQ(e.Text(),
            "# HELP x_total What \"x\" counts,\\nin two lines.\n"
            "# TYPE x_total counter\n"
            "x_total 3\n"
            "x_total{method=\"orvel/state.get\",why=\"a \\\"quoted\\\"\\nword\"} 1\n"
            "# HELP y Now.\n"
            "# TYPE y gauge\n"
            "y 0.25\n"
            "# HELP z_seconds How long.\n"
            "# TYPE z_seconds histogram\n"
            "z_seconds_bucket{operation=\"get\",le=\"0.1\"} 2\n"
            "z_seconds_bucket{operation=\"get\",le=\"1\"} 3\n"
            "z_seconds_bucket{operation=\"get\",le=\"+Inf\"} 5\n"
            "z_seconds_sum{operation=\"get\"} 4.5\n"
            "z_seconds_count{operation=\"get\"} 5\n"
            "# HELP w A label name it does not allow.\n"
            "# TYPE w gauge\n");
}

}  // namespace
}  // namespace orvel::node::metrics

// The runtime's counts: what each family says after a few happenings, the
// latency buckets, and label values that stay bounded.
#include "orvel-node/metrics/runtime_metrics.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace orvel::node::metrics {
namespace {

using namespace std::chrono_literals;

// Checks the counts through the text a scrape would show, not through the maps. Each test feeds a
// fresh RuntimeMetrics, has Page write it out and looks for whole lines with Has, so family names,
// label order and values are checked together.
std::string Page(RuntimeMetrics& m) {
  Exposition e;
  m.Write(e);
  return e.Text();
}

// The newlines on both sides force a whole-line match, so an expected 1 is not found inside 10.
// The first line of a page has no newline before it and would not match.
bool Has(const std::string& page, const std::string& line) {
  return page.find("\n" + line + "\n") != std::string::npos;
}

TEST(RuntimeMetrics, CountsEachHappeningUnderItsLabels) {
  RuntimeMetrics m;
  m.Sent("orvel/state");
  m.Sent("orvel/state");
  m.Answered("orvel/state", false);
  m.Answered("tools/call", true);
  m.GivenUp("orvel/event");
  m.Requested("orvel/state.get");
  m.Refused("orvel/state.update");
  m.Attached("keeper");
  // The second start of one name makes one restart; the single start of the module called "other"
  // must still be written, with 0.
  m.Attached("keeper");
  m.Attached("other");
  m.Published("keeper");
  m.Asked(false);
  m.Asked(true);
  m.Transition("severity");
  const std::string page = Page(m);
  for (const char* line : {
           R"(orvel_node_requests_sent_total{method="orvel/state"} 2)",
           R"(orvel_node_requests_answered_total{method="orvel/state",answer="result"} 1)",
           R"(orvel_node_requests_answered_total{method="tools/call",answer="error"} 1)",
           R"(orvel_node_requests_given_up_total{method="orvel/event"} 1)",
           R"(orvel_node_module_requests_total{method="orvel/state.get"} 1)",
           R"(orvel_node_module_requests_refused_total{method="orvel/state.update"} 1)",
           R"(orvel_node_module_restarts_total{module="keeper"} 1)",
           R"(orvel_node_module_restarts_total{module="other"} 0)",
           R"(orvel_node_seat_publications_total{module="keeper"} 1)",
           R"(orvel_node_asks_total{outcome="answered"} 1)",
           R"(orvel_node_asks_total{outcome="failed"} 1)",
           R"(orvel_conditions_transitions_total{change="severity"} 1)",
       }) {
    EXPECT_TRUE(Has(page, line)) << line << "\n" << page;
  }
}

TEST(RuntimeMetrics, PutsEachLatencyInItsBucketCumulatively) {
  RuntimeMetrics m;
  m.StateServed("get", "ok", 300us);   // <= 0.0005
  m.StateServed("get", "ok", 2ms);     // <= 0.0025
  m.StateServed("get", "failed", 20s);  // over every bound
  // Exactly on a bound: 1 ms equals 0.001 and must fall in that bucket, not the next.
  m.StateServed("update", "changed", 1ms);
  const std::string page = Page(m);
  for (const char* line : {
           R"(orvel_node_state_requests_total{operation="get",outcome="ok"} 2)",
           R"(orvel_node_state_requests_total{operation="get",outcome="failed"} 1)",
           R"(orvel_node_state_requests_total{operation="update",outcome="changed"} 1)",
           R"(orvel_node_state_request_duration_seconds_bucket{operation="get",le="0.0005"} 1)",
           R"(orvel_node_state_request_duration_seconds_bucket{operation="get",le="0.001"} 1)",
           R"(orvel_node_state_request_duration_seconds_bucket{operation="get",le="0.0025"} 2)",
           R"(orvel_node_state_request_duration_seconds_bucket{operation="get",le="10"} 2)",
           R"(orvel_node_state_request_duration_seconds_bucket{operation="get",le="+Inf"} 3)",
           R"(orvel_node_state_request_duration_seconds_count{operation="get"} 3)",
           R"(orvel_node_state_request_duration_seconds_bucket{operation="update",le="0.001"} 1)",
       }) {
    EXPECT_TRUE(Has(page, line)) << line << "\n" << page;
  }
  // 0.0003 + 0.002 + 20 makes 20.0023. The closing newline is left out of the search, which allows
  // for extra digits from floating-point addition.
  EXPECT_NE(page.find(R"(orvel_node_state_request_duration_seconds_sum{operation="get"} 20.0023)"), std::string::npos)
      << page;
}

TEST(RuntimeMetrics, LabelValuesStayBoundedHoweverManyAModuleSends) {
  RuntimeMetrics m;
  // A module may send any method; the runtime's vocabulary is what shows.
  for (int i = 0; i < 1000; ++i) m.Requested(fmt::format("made/up.{}", i));
  // These all pass Word, so the limit in add is what stops them: change-0 to change-63 keep their
  // own entries and the other 936 fold into "other".
  for (int i = 0; i < 1000; ++i) m.Transition(fmt::format("change-{}", i));
  // Fails Word for its capitals and spaces, so it goes to "other" directly and brings the expected
  // total to 937.
  m.Transition("Not A Word");
  const std::string page = Page(m);
  EXPECT_TRUE(Has(page, R"(orvel_node_module_requests_total{method="other"} 1000)")) << page;
  EXPECT_TRUE(Has(page, fmt::format(R"(orvel_conditions_transitions_total{{change="other"}} {})",
                                    1000 - RuntimeMetrics::kMostValues + 1)))
      << page;
  std::size_t lines = 0;
  for (char c : page) lines += c == '\n' ? 1 : 0;
  // 2001 events leave 66 samples: 64 changes and one "other" in each of the two families. The rest
  // of the allowance is for headings.
  EXPECT_LT(lines, 200u);
}

}  // namespace
}  // namespace orvel::node::metrics

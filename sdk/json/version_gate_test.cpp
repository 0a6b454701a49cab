// The version a record states, and the gate that refuses the others in the
// reader's words.
#include "sdk/json/version_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/base/testing/ok.h"
#include "sdk/json/record_reader.h"

namespace orvel::json {
namespace {

// Two table-driven tests cover the steps a reader takes: finding the version in a split record,
// then gating it. The first runs texts through SplitRecord and StatedVersion and expects a number,
// no version, or a failure naming the member. The second gives GateVersion a refusal that logs its
// calls, so that both the returned error and the use of the callback can be checked.
TEST(StatedVersion, ReadsTheVersionOrNoneOrNamesTheMember) {
  const std::string member = "json: the member \"v\": ";
  // A lone "V" is accepted as the member, but "v" wins where both stand. 1.0 fails although its
  // value is whole, and 18446744073709551616, which is 2^64, is beyond an int64.
  struct Case {
    std::string text;
    std::optional<std::int64_t> stated;
    std::string failure;  // the beginning of the failure's text; empty when it reads
  } cases[] = {
      {R"({"v":1})", 1, ""},
      {R"({"v":2,"rest":"anything"})", 2, ""},
      {R"({"v":0})", 0, ""},
      {R"({"v":-1})", -1, ""},
      {R"({"v":9223372036854775807})", INT64_MAX, ""},
      {R"({"V":2})", 2, ""},
      {R"({"v":1,"V":2})", 1, ""},
      {R"({})", std::nullopt, ""},
      {R"({"v":null})", std::nullopt, ""},
      {R"({"version":1})", std::nullopt, ""},
      {"null", std::nullopt, ""},
      {R"({"v":"1"})", std::nullopt, member},
      {R"({"v":1.5})", std::nullopt, member},
      {R"({"v":1.0})", std::nullopt, member},
      {R"({"v":true})", std::nullopt, member},
      {R"({"v":{"n":1}})", std::nullopt, member},
      {R"({"v":[1]})", std::nullopt, member},
      {R"({"v":18446744073709551616})", std::nullopt, member},
  };
  for (const auto& c : cases) {
    auto record = SplitRecord(c.text);
    // Splitting has to succeed even for the failing cases: their error must come from
    // StatedVersion.
    ASSERT_OK(record) << c.text;
    auto stated = StatedVersion(*record);
    if (c.failure.empty()) {
      ASSERT_OK(stated) << c.text;
      EXPECT_EQ(*stated, c.stated) << c.text;
    } else {
      // ASSERT_FALSE leaves the test when a version was read, so error() below is reached just for
      // a failed result.
      ASSERT_FALSE(stated) << c.text;
      const std::string& text = stated.error().text();
      // The length check demands some reason after the prefix, not the prefix alone.
      EXPECT_TRUE(text.starts_with(c.failure) && text.size() > c.failure.size()) << c.text << " -> " << text;
      EXPECT_TRUE(stated.error().cause()) << c.text << ": the cause is wrapped";
    }
  }
}

TEST(GateVersion, PassesTheVersionItReadsAndRefusesOthersInTheReadersWords) {
  const Error sentinel = Error::New("test: unknown version");
  struct Call {
    std::optional<std::int64_t> stated;
    std::int64_t reads;
    // Lets EXPECT_EQ compare whole vectors of calls.
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
  // Captures by reference, so each call lands in the calls vector that the loop inspects.
  VersionRefusal refuse = [&](std::optional<std::int64_t> stated, std::int64_t reads) {
    calls.push_back({stated, reads});
    std::string said = stated ? std::to_string(*stated) : "none";
    return Error::WrapWithText("test: stated " + said + ", reads " + std::to_string(reads), sentinel);
  };
  struct Case {
    std::optional<std::int64_t> stated;
    std::int64_t reads;
    std::string refusal;  // empty when the gate passes
  } cases[] = {
      {1, 1, ""},
      {7, 7, ""},
      {0, 0, ""},
      {2, 1, "test: stated 2, reads 1"},
      {0, 1, "test: stated 0, reads 1"},
      {-1, 1, "test: stated -1, reads 1"},
      {1, 2, "test: stated 1, reads 2"},
      {std::nullopt, 1, "test: stated none, reads 1"},
      {std::nullopt, 0, "test: stated none, reads 0"},
  };
  for (const auto& c : cases) {
    // The log is shared by the cases; without clearing it, earlier refusals would count against
    // this one.
    calls.clear();
    Error err = GateVersion(c.stated, c.reads, refuse);
    std::string name = (c.stated ? std::to_string(*c.stated) : "none") + " against " + std::to_string(c.reads);
    if (c.refusal.empty()) {
      EXPECT_OK(err) << name;
      EXPECT_TRUE(calls.empty()) << name << ": nothing is worded for a version it reads";
      continue;
    }
    EXPECT_EQ(err.text(), c.refusal) << name;
    EXPECT_TRUE(is(err, sentinel)) << name << ": the refusal's cause stays testable";
    // Demands exactly one call, with both arguments passed on unchanged.
    EXPECT_EQ(calls, (std::vector<Call>{{c.stated, c.reads}})) << name;
  }
}

}  // namespace
}  // namespace orvel::json

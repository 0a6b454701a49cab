/*
 * Builds the unanswered finding from a made-up standing and checks it both as decoded fields and
 * as encoded bytes. SilentWants supplies the standing, which the tests pass on as it is or with
 * another state. The cases cover the full text, a state name with spaces, and a reader module left
 * empty.
 */
#include "views/findings.h"

#include <gtest/gtest.h>

#include "sdk/base/testing/ok.h"
#include "sdk/gofmt/instant.h"
#include "sdk/health/finding.h"

namespace orvel::views {
namespace {

// Uses EXPECT, as ASSERT can only leave a function that returns void; a text that does not parse
// fails the test and `t` is still returned.
Instant At(std::string_view text) {
  Instant t;
  EXPECT_TRUE(gofmt::ParseRfc3339(text, t)) << text;
  return t;
}

Status SilentWants() {
  Status s;
  s.Owner = "orvel-delivery-assigner";
  s.Tool = "orvel-delivery-assigner.assigner_first_view";
  s.State = "wants";
  // The fraction here and the white space around the error below are there to be dropped: the
  // expected summary has 10:02:15Z and the bare error.
  s.Asked = At("2026-01-05T10:02:15.75Z");
  s.Error = " \tno responders available for request\n";
  s.Raised = true;
  return s;
}

TEST(UnansweredFinding, IsTheReadersWarningAboutTheOwner) {
  const Instant at = At("2026-01-05T10:04:00.5Z");
  auto made = UnansweredFinding("orvel-conditions", SilentWants(), at);
  ASSERT_OK(made);
  EXPECT_EQ(made->key, "module.orvel-conditions.orvel-delivery-assigner.wants.first-view-unanswered");

  auto f = health::DecodeFinding(made->bytes);
  ASSERT_OK(f);
  const std::string summary =
      "orvel-conditions has no first view of orvel-delivery-assigner's wants: "
      "orvel-delivery-assigner.assigner_first_view has not answered since 2026-01-05T10:02:15Z "
      "(no responders available for request)";
  health::Finding want;
  want.V = 1;
  want.Key = made->key;
  want.Kind = "first-view-unanswered";
  want.Subject = {"module", "orvel-conditions.orvel-delivery-assigner.wants", "", {}};
  want.Severity = "warning";
  want.Summary = summary;
  want.Headline = "orvel-conditions waits for orvel-delivery-assigner";
  want.Explanation =
      "orvel-conditions reads orvel-delivery-assigner's wants only through "
      "orvel-delivery-assigner.assigner_first_view, and keeps asking it; it never reads the state itself. The "
      "answer clears this. Look at orvel-delivery-assigner's runtime of its own: is it running and connected?";
  want.Evidence = {{at, summary}};
  want.Source = "orvel-conditions.first-view-unanswered";
  want.Observer = "orvel-conditions";
  want.At = at;
  EXPECT_EQ(*f, want);
  // The encoding is the shared one, byte for byte.
  EXPECT_EQ(made->bytes, health::EncodeFinding(want).value());
}

TEST(UnansweredFinding, KeyIsCleanedAsEveryConditionKey) {
  Status s = SilentWants();
  // Spaces become underscores in the key; the dots that join its parts stay.
  s.State = "wants of node 7";
  auto made = UnansweredFinding("orvel-conditions", s, At("2026-01-05T10:04:00Z"));
  ASSERT_OK(made);
  EXPECT_EQ(made->key, "module.orvel-conditions.orvel-delivery-assigner.wants_of_node_7.first-view-unanswered");
}

TEST(UnansweredFinding, FailsTheFindingCheckWithoutAReaderModule) {
  // An empty reader leaves the observer empty and the id beginning with a dot.
  auto made = UnansweredFinding("", SilentWants(), At("2026-01-05T10:04:00Z"));
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().text().starts_with("health: ")) << made.error().text();
}

}  // namespace
}  // namespace orvel::views

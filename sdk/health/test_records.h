// Records and instants shared by the health tests.
#pragma once

#include <string_view>

#include <gtest/gtest.h>

#include "sdk/gofmt/instant.h"
#include "sdk/health/records.h"

namespace orvel::health::testing {

// The instant an RFC 3339 text names; fails the test when it names none.
inline Instant At(std::string_view text) {
  Instant t;
  EXPECT_TRUE(gofmt::ParseRfc3339(text, t)) << text;
  return t;
}

// A finding as the first-view reader writes one: it passes the check.
inline Finding SampleFinding() {
  Finding f;
  f.V = 1;
  f.Kind = "first-view-unanswered";
  f.Subject = {"module", "orvel-conditions.orvel-delivery-assigner.wants", "node-1", {"node-2"}};
  f.Key = "module.orvel-conditions.orvel-delivery-assigner.wants.first-view-unanswered";
  f.Severity = "warning";
  f.Summary = "orvel-delivery-assigner has not answered the first view of wants for 2m0s";
  f.Headline = "A first view is unanswered";
  f.Explanation = "The reader asked the owner for its picture and heard nothing back.";
  f.Resolved = "when the owner answers";
  f.Needs = "the owner to answer";
  f.Actions = {{"Renew the views", "orvel-conditions.views_resync", "", {{"state", "wants"}}, "operator"}};
  f.Evidence = {{At("2026-01-05T10:02:00.25Z"), "no answer since 10:00"}, {At("2026-01-05T10:00:00Z"), "asked"}};
  f.Source = "orvel-conditions.first-view-unanswered";
  f.Observer = "orvel-conditions";
  f.At = At("2026-01-05T10:02:00.25Z");
  return f;
}

}  // namespace orvel::health::testing

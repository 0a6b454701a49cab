/*
 * Checks the pure rules for conditions by building small records in memory and comparing the
 * results with literal values. The ordering tests run a list through the sort and then reduce it
 * to its keys, so one comparison shows the whole order. The tests of the derived members change
 * one record step by step, so later expectations rest on what earlier lines set.
 */
#include "sdk/health/condition.h"

#include <gtest/gtest.h>

#include "sdk/health/test_records.h"

namespace orvel::health {
namespace {

using testing::At;

Condition Raised(std::string key, std::string severity, std::string_view raised) {
  Condition c;
  c.Key = std::move(key);
  c.Severity = std::move(severity);
  c.Raised = At(raised);
  return c;
}

std::vector<std::string> KeysOf(const std::vector<Condition>& list) {
  std::vector<std::string> keys;
  for (const auto& c : list) keys.push_back(c.Key);
  return keys;
}

// The warning from a year before stays behind the urgent ones, since severity is compared before
// the instant. u.Z and u.today share 10:00 and fall to the key, where 'Z' (0x5A) is below 't'
// (0x74).
TEST(Order, UrgentFirstThenOldestThenKey) {
  std::vector<Condition> list = {
      Raised("w.old", "warning", "2025-01-05T10:00:00Z"),    Raised("w.b", "warning", "2026-01-05T09:00:00Z"),
      Raised("u.today", "urgent", "2026-01-05T10:00:00Z"),   Raised("w.a", "warning", "2026-01-05T09:00:00Z"),
      Raised("u.earlier", "urgent", "2026-01-05T08:00:00Z"), Raised("u.Z", "urgent", "2026-01-05T10:00:00Z"),
  };
  Order(list);
  EXPECT_EQ(KeysOf(list), (std::vector<std::string>{"u.earlier", "u.Z", "u.today", "w.old", "w.a", "w.b"}));
}

// Bytes compare as unsigned: 'B' is 0x42, 'z' is 0x7A and the byte after 'b' in the first key is
// 0xC3. Read as a signed char, 0xC3 would be negative and sort ahead of 'z'.
TEST(Order, KeysCompareBytewise) {
  std::vector<Condition> list = {
      Raised("b\xC3\xA9", "warning", "2026-01-05T10:00:00Z"),
      Raised("bz", "warning", "2026-01-05T10:00:00Z"),
      Raised("B", "warning", "2026-01-05T10:00:00Z"),
  };
  Order(list);
  EXPECT_EQ(KeysOf(list), (std::vector<std::string>{"B", "bz", "b\xC3\xA9"}));
}

TEST(Order, SeveritiesOtherThanUrgentKeepTheirPlaces) {
  // "warning" and "odd" compare equal, so neither moves past the other;
  // only the urgent one moves to the front.
  std::vector<Condition> list = {
      Raised("odd.late", "odd", "2026-01-05T12:00:00Z"),
      Raised("w.early", "warning", "2026-01-05T08:00:00Z"),
      Raised("u", "urgent", "2026-01-05T13:00:00Z"),
  };
  // odd.late was raised four hours after w.early and still stays ahead of it, since the instant
  // counts only between equal severities.
  Order(list);
  EXPECT_EQ(KeysOf(list), (std::vector<std::string>{"u", "odd.late", "w.early"}));
}

TEST(Began, FirstOnlyWhenSetAndEarlier) {
  Condition c;
  c.Raised = At("2026-01-05T10:00:00Z");
  EXPECT_EQ(c.Began(), c.Raised) << "first is zero";
  c.First = At("2026-01-05T11:00:00Z");
  EXPECT_EQ(c.Began(), c.Raised) << "first is later";
  c.First = c.Raised;
  EXPECT_EQ(c.Began(), c.Raised);
  c.First = At("2026-01-05T09:59:59.5Z");
  EXPECT_EQ(c.Began(), c.First);
  Event e;
  e.Condition = c;
  EXPECT_EQ(e.Began(), c.First);
}

TEST(Escalated, OperatorWithTriedEntries) {
  Condition c;
  c.Resolver = "operator";
  EXPECT_FALSE(c.Escalated()) << "no tried entries";
  // A default entry is enough, as only the presence of entries counts.
  c.Tried.push_back({});
  EXPECT_TRUE(c.Escalated());
  Event e;
  e.Condition = c;
  EXPECT_TRUE(e.Escalated());
  // The tried entry is still there, so the resolver alone turns the answer. The comparison is
  // exact, and "Operator" fails it.
  for (const char* resolver : {"Operator", "self", "healer:restarter", ""}) {
    c.Resolver = resolver;
    EXPECT_FALSE(c.Escalated()) << resolver;
  }
}

TEST(EventFor, NamesEachChange) {
  struct Case {
    std::string change, event;
  } cases[] = {
      {"raised", "condition-raised"},         {"reopened", "condition-raised"},
      {"cleared", "condition-cleared"},       {"severity", "condition-changed"},
      {"resolver", "condition-changed"},      {"silenced", "condition-changed"},
      {"silence-ended", "condition-changed"}, {"words", "condition-changed"},
      {"Raised", "condition-changed"},        {"", "condition-changed"},
  };
  for (const auto& c : cases) EXPECT_EQ(EventFor(c.change), c.event) << c.change;
}

TEST(Texts, ShowKeeperAndResolverHealer) {
  EXPECT_EQ(ShowKeeper("machine.node-7.disk-full"), "orvel-conditions.conditions key=machine.node-7.disk-full");
  EXPECT_EQ(ResolverHealer("restarter"), "healer:restarter");
}

TEST(AttemptTried, ShowsTheAttempt) {
  Attempt a;
  a.Healer = "restarter";
  a.Condition = "module.node-1.x.crashed";
  a.Act = "restart the module";
  a.Outcome = "failed";
  a.Said = "it crashed again";
  a.Begun = At("2026-01-05T10:00:00Z");
  a.Finished = At("2026-01-05T10:01:00Z");
  // The entry takes its instant from Begun; Finished and Condition are set above but do not appear
  // in it.
  EXPECT_EQ(a.Tried(), (Tried{a.Begun, "restart the module", "failed: it crashed again", "healer restarter"}));
  a.Said.clear();
  EXPECT_EQ(a.Tried().Outcome, "failed") << "no trailing colon without words";
}

}  // namespace
}  // namespace orvel::health

// The built-in table of homes.
#include "modules/orvel-conditions/keeper/homes.h"

#include <gtest/gtest.h>

namespace orvel::conditions {
namespace {

TEST(Homes, HoldsEveryKindOnce) {
  const HomeTable& t = BuiltInHomes();
  // A kind written twice in the table would be dropped without an error, so the size is what
  // reveals a repeated or missing row. Adding a kind means changing this number and one of the two
  // counts below.
  EXPECT_EQ(t.size(), 88u);
  std::size_t carried = 0, observed = 0;
  for (const auto& [kind, home] : t) {
    carried += home.Carried;
    observed += !home.Observer.empty();
    EXPECT_FALSE(home.Source.empty()) << kind;
    // Exactly one side may hold: a kind is carried, or it has an observer or a replacement. A row
    // with none of these, or a carried row with an observer, fails here.
    EXPECT_NE(home.Carried, !home.Observer.empty() || home.Replaced) << kind;
  }
  EXPECT_EQ(carried, 37u);
  // 37 carried and 50 observed make 87; the remaining row is "core-behind", which was replaced.
  EXPECT_EQ(observed, 50u);
}

TEST(Homes, RowsAsWritten) {
  const HomeTable& t = BuiltInHomes();
  // The text is repeated here because the table's constant is local to its own source file, so a
  // change of wording there has to be made here too.
  const std::string dropped =
      "dropped 2026-10-30 by the operator; the owning module declares its own check later (research 074)";
  struct Case {
    std::string kind;
    Home home;
  };
  // The sample takes in each shape of row: observed with and without the controller flag, carried
  // with and without a reason, and replaced.
  const std::vector<Case> cases = {
      {"silent", {"S1", true, "orvel-delivery-watchman", false, false, ""}},
      {"bus-faults-unread", {"S9", true, "orvel-delivery-watchman", false, false, ""}},
      {"protection-missing", {"D13", true, "orvel-self-check", false, false, ""}},
      {"core-unhealthy", {"H-bus", true, "orvel-self-check", false, false, ""}},
      {"retiring-unanswered", {"config", false, "orvel-config", false, false, ""}},
      {"image-missing", {"S25", true, "artifact-store-tools", false, false, ""}},
      {"asks-undelivered", {"asks", true, "messenger", false, false, ""}},
      {"lease-lost", {"S12", true, "", true, false, ""}},
      {"fingerprint-not-composed", {"done keys", true, "", true, false, ""}},
      {"config-not-followed", {"config", true, "", true, false, ""}},
      {"consumer-behind",
       {"D6", true, "", true, false,
        "ended with the controller on 2026-11-02; the grants part says its account consumers' differences and delays "
        "(issue 1126)"}},
      {"holder-silent", {"D3", true, "", true, false, dropped}},
      {"root-not-free", {"D-root", true, "", true, false, dropped}},
      {"cleanup-waiting", {"D11", true, "", true, false, dropped}},
      {"data-held-twice", {"D13", true, "", true, false, dropped}},
      {"core-behind", {"D10", true, "", false, true, ""}},
  };
  for (const Case& c : cases) {
    auto it = t.find(c.kind);
    // This has to stop the test, since the next line reads through the iterator.
    ASSERT_NE(it, t.end()) << c.kind;
    EXPECT_EQ(it->second, c.home) << c.kind;
  }
}

}  // namespace
}  // namespace orvel::conditions

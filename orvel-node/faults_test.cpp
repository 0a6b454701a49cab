// The plan of faults: which request each fault applies to, and how often.
#include "orvel-node/faults.h"

#include <gtest/gtest.h>

namespace orvel::node {
namespace {

// Checks by plain calls to Take how planned faults are matched, used up and counted. Each test
// fills its own plan and then plays requests against it, so the order of the calls is part of what
// is tested. Requests that match nothing are mixed in to show that they leave the plan as it was.
TEST(Faults, EachAppliesToTheNextRequestsOfItsMethodAndModuleInOrder) {
  Faults faults;
  faults.Add("orvel/state.get", "", 2, Fault{Fault::Kind::Refuse, "no responders", -32000, {}});
  faults.Add("orvel/state.get", "", 1, Fault{Fault::Kind::Drop, "", 0, {}});
  faults.Add("orvel/ask", "b", 1, Fault{Fault::Kind::Refuse, "only b", -32010, {}});
  faults.Add("orvel/ask", "", 0, Fault{Fault::Kind::Drop, "", 0, {}});  // nothing

  EXPECT_FALSE(faults.Take("a", "orvel/state.keys"));
  // The fault meant for b is passed over without being used, and the one added with count 0 was
  // not planned at all.
  EXPECT_FALSE(faults.Take("a", "orvel/ask"));
  auto first = faults.Take("a", "orvel/state.get");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "no responders");
  // The second use of the first fault: its empty module lets a and b draw on the same count of 2.
  EXPECT_EQ(faults.Take("b", "orvel/state.get")->kind, Fault::Kind::Refuse);
  EXPECT_EQ(faults.Take("a", "orvel/state.get")->kind, Fault::Kind::Drop);
  EXPECT_FALSE(faults.Take("a", "orvel/state.get"));
  auto onlyB = faults.Take("b", "orvel/ask");
  ASSERT_TRUE(onlyB);
  EXPECT_EQ(onlyB->code, -32010);
  EXPECT_FALSE(faults.Take("b", "orvel/ask"));
  // Two refusals and one drop on state.get, and one refusal on ask.
  EXPECT_EQ(faults.Applied(), 4);  // the requests that met no fault do not count

  faults.Add("x", "", 5, Fault{});
  faults.Clear();
  EXPECT_FALSE(faults.Take("a", "x"));
}

TEST(Faults, OneNamingAStateAppliesToRequestsOnThatStateAlone) {
  Faults faults;
  faults.Add("orvel/state.create", "", 1, Fault{Fault::Kind::Refuse, "bounds are full", -32000, {}}, "bounds");
  faults.Add("orvel/state.create", "", 1, Fault{Fault::Kind::Refuse, "held is full", -32000, {}}, "k.held");
  EXPECT_FALSE(faults.Take("k", "orvel/state.create", "history"));
  // A name with a dot is compared whole, so "other.bounds" is not taken for "k.bounds".
  EXPECT_FALSE(faults.Take("k", "orvel/state.create", "other.bounds"));
  EXPECT_FALSE(faults.Take("k", "orvel/state.create"));
  // The fault for bounds was added first but does not match, so it is skipped and stays for the
  // later request.
  auto held = faults.Take("k", "orvel/state.create", "held");
  ASSERT_TRUE(held);
  EXPECT_EQ(held->text, "held is full");
  auto bound = faults.Take("k", "orvel/state.create", "k.bounds");
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->text, "bounds are full");
  EXPECT_FALSE(faults.Take("k", "orvel/state.create", "bounds"));
}

TEST(Faults, OneAddedForEveryNthRequestAppliesToThoseAloneAndIsNeverUsedUp) {
  Faults faults;
  faults.AddEvery("orvel/state.get", "", 3, Fault{Fault::Kind::Refuse, "no responders", -32000, {}});
  faults.AddEvery("orvel/state.get", "", 0, Fault{Fault::Kind::Drop, "", 0, {}});  // nothing
  std::string applied;
  for (int i = 1; i <= 10; ++i) {
    (void)faults.Take("a", "orvel/state.keys");
    // Odd requests come from a and even ones from b, yet they share one count, so requests 3, 6
    // and 9 are hit; the state.keys requests in between do not move it.
    applied += faults.Take(i % 2 ? "a" : "b", "orvel/state.get") ? 'x' : '.';
  }
  EXPECT_EQ(applied, "..x..x..x.");
  EXPECT_EQ(faults.Applied(), 3);
  faults.Clear();
  // Any three requests in a row include a multiple of 3, so a fault that outlived Clear would
  // show.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(faults.Take("a", "orvel/state.get"));
}

}  // namespace
}  // namespace orvel::node

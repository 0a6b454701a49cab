#include "sdk/stdio/internal/early_pass.h"

#include <gtest/gtest.h>

namespace orvel::stdio {
namespace {

// The reader's count of involuntary context switches, as the test sets it.
long switches = 0;
long Switches() { return switches; }

struct Passes {
  int calls = 0;
  bool writes = true;
  bool preempts = false;  // the runtime takes the CPU at this pass
  bool operator()() {
    ++calls;
    if (writes && preempts) ++switches;
    return writes;
  }
};

TEST(EarlyPassTest, PassesUntilAPassLosesTheCpuThenRestsAndTriesAgain) {
  switches = 0;
  EarlyPass early(Switches);
  Passes p;
  std::function<bool()> pass = [&p] { return p(); };
  for (int i = 0; i < 5; ++i) early.Offer(pass);
  EXPECT_EQ(p.calls, 5);

  p.preempts = true;
  early.Offer(pass);
  EXPECT_EQ(p.calls, 6);
  for (int i = 0; i < EarlyPass::kRestAfterShared; ++i) early.Offer(pass);
  EXPECT_EQ(p.calls, 6) << "resting after a pass that lost the CPU";
  early.Offer(pass);
  EXPECT_EQ(p.calls, 7) << "tried again after the rest";
  EXPECT_EQ(switches, 2);
}

TEST(EarlyPassTest, ASwitchAroundAPassThatWroteNothingStartsNoRest) {
  switches = 0;
  EarlyPass early(Switches);
  Passes p;
  p.writes = false;
  p.preempts = true;
  std::function<bool()> pass = [&p] {
    ++switches;  // preempted for another reason while nothing was written
    return p();
  };
  for (int i = 0; i < 3; ++i) early.Offer(pass);
  EXPECT_EQ(p.calls, 3);
}

TEST(EarlyPassTest, TheThreadsCountNeverGoesBack) {
  long before = ThreadPreemptions();
  EXPECT_GE(before, 0);
  EXPECT_GE(ThreadPreemptions(), before);
}

}  // namespace
}  // namespace orvel::stdio

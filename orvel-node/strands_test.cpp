// Strands: order within a strand, independence between strands, and the
// tasks given before Stop running to the end.
#include "orvel-node/strands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvel::node {
namespace {

using namespace std::chrono_literals;

// This bounds each wait that should succeed, so a broken Strands fails an expectation after 5
// seconds where an endless wait would hang the run.
constexpr auto kWait = 5000ms;

// A latch the test opens; tasks wait on it.
class Gate {
 public:
  // The gate never closes again, so a task that reaches Pass after Open goes straight through and
  // no wake-up can be missed.
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool Pass() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(StrandsTest, TheTasksOfOneStrandRunOneAtATimeInOrder) {
  std::mutex mu;
  std::vector<int> ran;
  std::atomic<int> inside{0}, most{0};
  {
    // The inner scope matters: leaving it joins the workers, so ran can be read below without
    // taking mu.
    Strands strands(4);
    for (int i = 0; i < 200; ++i) {
      strands.Run("k", [&, i] {
        int now = ++inside;
        // If two tasks overlapped, the second would see now as 2 and most would keep it; with one
        // at a time it stays 1.
        most = std::max(most.load(), now);
        {
          std::lock_guard lock(mu);
          ran.push_back(i);
        }
        --inside;
      });
    }
  }  // the destructor runs what was given
  ASSERT_EQ(ran.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(ran[i], i);
  EXPECT_EQ(most.load(), 1);
}

TEST(StrandsTest, ABlockedStrandHoldsUpNoOtherStrand) {
  // Two workers are the least this needs: one is held at the gate while the other serves "fast".
  Strands strands(2);
  Gate gate;
  std::promise<void> blockedStarted, otherRan, afterBlocked;
  strands.Run("slow", [&] {
    blockedStarted.set_value();
    EXPECT_TRUE(gate.Pass());
  });
  strands.Run("slow", [&] { afterBlocked.set_value(); });
  // Waiting here makes sure a worker is already held by the slow task before "fast" is given.
  ASSERT_EQ(blockedStarted.get_future().wait_for(kWait), std::future_status::ready);
  strands.Run("fast", [&] { otherRan.set_value(); });
  EXPECT_EQ(otherRan.get_future().wait_for(kWait), std::future_status::ready);
  auto after = afterBlocked.get_future();
  EXPECT_EQ(after.wait_for(0ms), std::future_status::timeout);  // still behind the blocked one
  gate.Open();
  EXPECT_EQ(after.wait_for(kWait), std::future_status::ready);
}

TEST(StrandsTest, StopRunsWhatWasGivenAndDropsWhatComesAfter) {
  std::atomic<int> ran{0};
  Strands strands(3);
  Gate gate;
  strands.Run("a", [&] {
    EXPECT_TRUE(gate.Pass());
    ++ran;
  });
  // The extra "a" queues behind the gated task while "b" and "c" can run at once; with the gated
  // task's own increment that makes 1 + 4 = 5.
  for (const char* s : {"a", "b", "c", "a"}) strands.Run(s, [&] { ++ran; });
  // Stop blocks joining the workers, so it needs its own thread while this one opens the gate.
  auto stopped = std::async(std::launch::async, [&] { strands.Stop(); });
  EXPECT_EQ(stopped.wait_for(10ms), std::future_status::timeout);  // it waits for the blocked task
  gate.Open();
  stopped.get();
  EXPECT_EQ(ran.load(), 5);
  strands.Run("a", [&] { ++ran; });
  strands.Stop();
  EXPECT_EQ(ran.load(), 5);
}

TEST(StrandsTest, ATaskMayGiveTasksToItsOwnStrand) {
  std::promise<std::vector<int>> done;
  std::vector<int> order;
  Strands strands(2);
  strands.Run("k", [&] {
    order.push_back(1);
    // The strand's entry stays in queued_ while its task runs, so this Run only appends, and the
    // free second worker cannot pick the new task up early.
    strands.Run("k", [&] {
      order.push_back(3);
      done.set_value(order);
    });
    order.push_back(2);  // the task given here runs after this one ends
  });
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(f.get(), (std::vector<int>{1, 2, 3}));
}

TEST(Strands, AStrandIsForgottenOnceItsLastTaskEnds) {
  Strands strands(4);
  constexpr int kKeys = 5000;
  std::atomic<int> ran{0};
  for (int i = 0; i < kKeys; ++i) strands.Run("key-" + std::to_string(i), [&] { ++ran; });
  const auto until = std::chrono::steady_clock::now() + kWait;
  // Both conditions are needed, since a strand is erased only after its task returns: ran can
  // reach kKeys while Busy is still above 0.
  while ((ran < kKeys || strands.Busy() != 0) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(ran.load(), kKeys);
  EXPECT_EQ(strands.Busy(), 0u);
}

}  // namespace
}  // namespace orvel::node

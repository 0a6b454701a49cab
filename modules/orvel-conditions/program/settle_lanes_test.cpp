// SettleLanes: one key's work in order and never overlapping, many keys at
// once up to the bound and never beyond it, everything handed in run.
#include "modules/orvel-conditions/program/settle_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvel::conditions {
namespace {

TEST(SettleLanes, RunsTheWorkOfOneKeyInTheOrderHandedInAndNeverTwoAtOnce) {
  std::mutex mu;
  std::map<std::string, std::vector<int>> seen;
  std::map<std::string, int> running;
  std::atomic<bool> overlapped{false};
  constexpr int kKeys = 5, kEach = 200;
  {
    SettleLanes lanes(4);
    for (int i = 0; i < kEach; ++i) {
      for (int k = 0; k < kKeys; ++k) {
        const std::string key = "key-" + std::to_string(k);
        lanes.Submit(key, [&, key, i] {
          {
            std::lock_guard lock(mu);
            if (++running[key] > 1) overlapped = true;
          }
          std::this_thread::yield();
          std::lock_guard lock(mu);
          --running[key];
          seen[key].push_back(i);
        });
      }
    }
  }  // destruction runs everything handed in
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(seen.size(), size_t{kKeys});
  for (const auto& [key, order] : seen) {
    ASSERT_EQ(order.size(), size_t{kEach}) << key;
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i) << key;
  }
}

// Work of distinct keys that waits on a gate: exactly the bound is let in,
// the rest wait their turn, and a key behind a busy one is not held up by it.
TEST(SettleLanes, WorksOnAsManyKeysAsTheBoundAndNoMore) {
  constexpr int kBound = 3, kKeys = 10;
  std::mutex mu;
  std::condition_variable changed;
  int inside = 0, most = 0, done = 0;
  bool open = false;
  {
    SettleLanes lanes(kBound);
    for (int k = 0; k < kKeys; ++k) {
      lanes.Submit("key-" + std::to_string(k), [&] {
        std::unique_lock lock(mu);
        most = std::max(most, ++inside);
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        --inside;
        ++done;
      });
    }
    {
      std::unique_lock lock(mu);
      changed.wait(lock, [&] { return inside == kBound; });
      EXPECT_EQ(done, 0);
      open = true;
    }
    changed.notify_all();
  }
  EXPECT_EQ(most, kBound);
  EXPECT_EQ(done, kKeys);
}

TEST(SettleLanes, AKeyBehindABusyOneIsTakenUpByAFreeThread) {
  std::mutex mu;
  std::condition_variable changed;
  bool slowStarted = false, fastDone = false, release = false;
  {
    SettleLanes lanes(2);
    lanes.Submit("slow", [&] {
      std::unique_lock lock(mu);
      slowStarted = true;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
    });
    // Queued behind "slow" on its own lane: must not block "fast".
    lanes.Submit("slow", [] {});
    {
      std::unique_lock lock(mu);
      changed.wait(lock, [&] { return slowStarted; });
    }
    lanes.Submit("fast", [&] {
      std::lock_guard lock(mu);
      fastDone = true;
      changed.notify_all();
    });
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return fastDone; });
    release = true;
    changed.notify_all();
  }
  EXPECT_TRUE(fastDone);
}

TEST(SettleLanes, SubmitWaitsWhileTheMostPiecesWaitForAThread) {
  std::mutex mu;
  std::condition_variable changed;
  bool taken = false, release = false;
  std::atomic<std::size_t> submitted{0};
  std::atomic<bool> lastReturned{false};
  {
    SettleLanes lanes(1);
    lanes.Submit("held", [&] {
      std::unique_lock lock(mu);
      taken = true;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
    });
    {
      std::unique_lock lock(mu);
      changed.wait(lock, [&] { return taken; });
    }
    // The one thread is held: every piece now waits for it.
    for (std::size_t i = 0; i < SettleLanes::kMostQueued; ++i) {
      lanes.Submit("key-" + std::to_string(i % 7), [&] { ++submitted; });
    }
    std::thread beyond([&] {
      lanes.Submit("beyond", [] {});
      lastReturned = true;
    });
    // Held until a piece is taken; nothing is taken while the thread is.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(lastReturned);
    {
      std::lock_guard lock(mu);
      release = true;
    }
    changed.notify_all();
    beyond.join();
    EXPECT_TRUE(lastReturned);
  }
  EXPECT_EQ(submitted, SettleLanes::kMostQueued);
}

TEST(SettlesInFlight, ReadsAWholeNumberInRangeElseTheDefault) {
  struct Case {
    const char* setting;
    int want;
  };
  const int d = kDefaultSettlesInFlight;
  for (const Case& c : std::vector<Case>{{nullptr, d},
                                         {"", d},
                                         {"1", 1},
                                         {"64", 64},
                                         {"1024", 1024},
                                         {"0", 0},
                                         {"-3", d},
                                         {"1025", d},
                                         {"8 ", d},
                                         {"eight", d},
                                         {"99999999999999999999", d}}) {
    EXPECT_EQ(SettlesInFlight(c.setting), c.want) << (c.setting ? c.setting : "(unset)");
  }
}

}  // namespace
}  // namespace orvel::conditions

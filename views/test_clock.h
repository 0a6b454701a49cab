// TestClock: the clock and the pause the tests give followers and readers.
// A pause only moves the clock forward and notes its length, so schedules
// of seconds and minutes run at once. Safe to share among threads.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/gofmt/instant.h"
#include "views/context.h"
#include "views/views.h"

namespace orvel::views::testing {

inline Instant At(std::string_view text) {
  Instant t;
  EXPECT_TRUE(gofmt::ParseRfc3339(text, t)) << text;
  return t;
}

class TestClock {
 public:
  explicit TestClock(Instant start) : start_(start), now_(start) {}

  Instant Now() {
    std::lock_guard lock(mu_);
    return now_;
  }
  // Time since the start.
  Duration Since() {
    std::lock_guard lock(mu_);
    return now_ - start_;
  }
  Error Pause(const Context& ctx, Duration d) {
    {
      std::lock_guard lock(mu_);
      pauses_.push_back(d);
      now_ += d;
    }
    if (onPause_) onPause_(ctx);
    return ctx.Err();
  }
  std::vector<Duration> pauses() {
    std::lock_guard lock(mu_);
    return pauses_;
  }
  // Called after each pause with its context (to end it, for one); set
  // before the clock is shared.
  void OnPause(std::function<void(const Context&)> f) { onPause_ = std::move(f); }

 private:
  std::mutex mu_;
  const Instant start_;
  Instant now_;
  std::vector<Duration> pauses_;
  std::function<void(const Context&)> onPause_;
};

}  // namespace orvel::views::testing

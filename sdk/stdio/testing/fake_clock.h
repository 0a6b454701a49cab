// FakeClock: a retry clock whose sleeps only move its time forward, so
// schedules of seconds are tested at once.
#pragma once

#include <mutex>
#include <vector>

#include "sdk/busretry/clock.h"

namespace orvel::stdio::testing {

class FakeClock : public busretry::Clock {
 public:
  Instant Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  void Sleep(std::chrono::nanoseconds d) override {
    std::lock_guard lock(mu_);
    sleeps_.push_back(d);
    now_ += d;
  }
  std::vector<std::chrono::nanoseconds> sleeps() {
    std::lock_guard lock(mu_);
    return sleeps_;
  }

 private:
  std::mutex mu_;
  Instant now_{};
  std::vector<std::chrono::nanoseconds> sleeps_;
};

}  // namespace orvel::stdio::testing

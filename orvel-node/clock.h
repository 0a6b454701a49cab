// The clock the runtime measures kept entries' lifetimes by, behind an
// interface so that tests move time on without waiting.
//
// SteadyClock() is stateless and shared by any number of threads.
// ManualClock is safe to read and advance from any thread.
#pragma once

#include <chrono>
#include <mutex>

namespace orvel::node {

class Clock {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // The current instant; only differences between instants mean anything.
  virtual Instant Now() = 0;
};

// The process's monotonic clock.
Clock& SteadyClock();

// A clock that stands still until told to move.
class ManualClock : public Clock {
 public:
  Instant Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }

 private:
  std::mutex mu_;
  Instant now_{};
};

}  // namespace orvel::node

// The clock a retry reads and sleeps on, behind an interface so that tests
// step through a schedule of waits without waiting.
//
// SteadyClock() is stateless and safe to share among any number of threads;
// a Clock of one's own must be as safe as the threads that share it need.
#pragma once

#include <chrono>

namespace orvel::busretry {

class Clock {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  // The current instant; only differences between instants mean anything.
  virtual Instant Now() = 0;
  // Blocks the calling thread for `d`.
  virtual void Sleep(std::chrono::nanoseconds d) = 0;
};

// The process's monotonic clock and real sleeps.
Clock& SteadyClock();

}  // namespace orvel::busretry

// The real clock of retries: std::chrono::steady_clock, which wall-clock
// changes cannot move.
#include "sdk/busretry/clock.h"

#include <thread>

namespace orvel::busretry {

namespace {

class MonotonicClock final : public Clock {
 public:
  Instant Now() override { return std::chrono::steady_clock::now(); }
  void Sleep(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

Clock& SteadyClock() {
  static MonotonicClock clock;
  return clock;
}

}  // namespace orvel::busretry

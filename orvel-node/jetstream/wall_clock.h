// The clock lifetimes of kept entries are measured by. Deadlines are the
// server's time stamp of an entry plus its lifetime, so this is wall time,
// behind an interface so that tests move it on without waiting.
//
// SystemWallClock() is stateless and shared by any number of threads.
// ShiftedWallClock is safe to read and advance from any thread.
#pragma once

#include <chrono>
#include <mutex>

namespace orvel::node::jetstream {

class WallClock {
 public:
  using Instant = std::chrono::system_clock::time_point;
  virtual ~WallClock() = default;
  virtual Instant Now() = 0;
};

WallClock& SystemWallClock();

// The system's time moved on by hand: tests make lifetimes run out without
// waiting, while the server's time stamps still come from the system.
class ShiftedWallClock : public WallClock {
 public:
  Instant Now() override {
    std::lock_guard lock(mu_);
    return std::chrono::system_clock::now() + shift_;
  }
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    shift_ += std::chrono::duration_cast<Instant::duration>(d);
  }

 private:
  std::mutex mu_;
  Instant::duration shift_{};
};

}  // namespace orvel::node::jetstream

// Progress: a counter of the runtime's happenings (a line handled, an
// event published) that waiters re-check their condition on.
//
// Tick and WaitUntil may be called from any thread; `done` runs without
// the lock held, so it may call back into the runtime.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace orvel::node {

class Progress {
 public:
  void Tick();
  // Waits until `done` holds, re-checking after every tick and at least
  // every 10 ms; false when `timeout` passed first.
  bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t ticks_ = 0;
};

}  // namespace orvel::node

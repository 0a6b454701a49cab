// The runtime's progress counter and the waits on it.
#include "orvel-node/progress.h"

#include <algorithm>

namespace orvel::node {

// Counts happenings under the mutex and wakes the waiters, which test their condition with the
// mutex released and sleep in short slices until the count moves.
void Progress::Tick() {
  std::lock_guard lock(mu_);
  ++ticks_;
  cv_.notify_all();
}

bool Progress::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    std::unique_lock lock(mu_);
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      // Released before the last check, since done may call back into the runtime; a condition met
      // right at the deadline still counts.
      lock.unlock();
      return done();
    }
    const std::uint64_t seen = ticks_;
    cv_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(10)), [&] { return ticks_ != seen; });
  }
}

}  // namespace orvel::node

// The one-shot signal's lock and wake-ups.
#include "sdk/stdio/signal.h"

namespace orvel::stdio {

void Signal::Raise() {
  std::lock_guard lock(mu_);
  raised_ = true;
  cv_.notify_all();
}

bool Signal::Raised() const {
  std::lock_guard lock(mu_);
  return raised_;
}

void Signal::Wait() const {
  std::unique_lock lock(mu_);
  // The flag is tested under the lock before any sleep, so a wait begun after Raise() returns at
  // once and a spurious wake-up sleeps again.
  cv_.wait(lock, [&] { return raised_; });
}

bool Signal::WaitFor(std::chrono::nanoseconds d) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [&] { return raised_; });
}

}  // namespace orvel::stdio

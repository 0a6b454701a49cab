// The real-time sweeper of in-memory kept states' lifetimes.
#include "orvel-node/expiry_sweeper.h"

namespace orvel::node {

ExpirySweeper::ExpirySweeper(KeptStates& states) : states_(states) {
  // Set before the thread starts; it only leaves a flag and wakes run(), which does the expiring.
  states_.SetDeadlineHook([this] {
    std::lock_guard lock(mu_);
    poked_ = true;
    cv_.notify_one();
  });
  thread_ = std::thread([this] { run(); });
}

ExpirySweeper::~ExpirySweeper() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    cv_.notify_one();
  }
  thread_.join();
  // The hook holds this object's address, so it must be gone before the object is.
  states_.SetDeadlineHook(nullptr);
}

void ExpirySweeper::run() {
  for (;;) {
    std::optional<Clock::Instant> next = states_.NextExpiry();
    {
      std::unique_lock lock(mu_);
      // A poke that came after NextExpiry was read has left poked_ set, so the wait is skipped and
      // the next round reads the expiry afresh.
      auto woken = [&] { return poked_ || stopping_; };
      if (!woken()) {
        if (next) {
          cv_.wait_until(lock, *next, woken);
        } else {
          cv_.wait(lock, woken);
        }
      }
      if (stopping_) return;
      poked_ = false;
    }
    states_.ExpireDue();
  }
}

}  // namespace orvel::node

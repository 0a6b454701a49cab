// The reader's early passes and the count that stops them.
#include "sdk/stdio/internal/early_pass.h"

#include <sys/resource.h>

namespace orvel::stdio {

long ThreadPreemptions() {
  rusage usage{};
  if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
  return usage.ru_nivcsw;
}

void EarlyPass::Offer(const std::function<bool()>& pass) {
  if (rest_ > 0) {
    --rest_;
    return;
  }
  const long before = preempted_();
  if (pass() && preempted_() != before) rest_ = kRestAfterShared;
}

}  // namespace orvel::stdio

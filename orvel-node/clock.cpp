// The runtime's real clock.
#include "orvel-node/clock.h"

namespace orvel::node {

namespace {
class Steady : public Clock {
 public:
  Instant Now() override { return std::chrono::steady_clock::now(); }
};
}  // namespace

Clock& SteadyClock() {
  static Steady clock;
  return clock;
}

}  // namespace orvel::node

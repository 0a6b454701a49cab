/*
 * Hands every caller one process-wide clock that reads the system time afresh on each call.
 */
#include "orvel-node/jetstream/wall_clock.h"

namespace orvel::node::jetstream {

WallClock& SystemWallClock() {
  struct System : WallClock {
    Instant Now() override { return std::chrono::system_clock::now(); }
  };
  // Built on the first call, which the language makes thread-safe, and the same object for every
  // later one.
  static System clock;
  return clock;
}

}  // namespace orvel::node::jetstream

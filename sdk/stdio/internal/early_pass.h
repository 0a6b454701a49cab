// When the session's reader lets the answers it holds leave before it has
// handled the whole of a long read. With the runtime on another CPU, early
// answers let the runtime read them and send its next lines while the
// reader makes the rest, so neither side idles waiting for the other's
// batch. With the runtime on the reader's own CPU, every such write wakes
// the runtime, which takes the CPU from the reader at once: the answers
// cost more writes and context switches and nothing runs sooner. So the
// reader offers a pass every kEvery lines, and a pass that wrote and after
// which the reader's thread counts a new involuntary context switch stops
// the passes for kRestAfterShared offers; the next offer tries again.
//
// One EarlyPass belongs to one reader and is used by its thread only.
#pragma once

#include <functional>

namespace orvel::stdio {

// How often the calling thread was made to leave its CPU so far.
long ThreadPreemptions();

class EarlyPass {
 public:
  static constexpr int kEvery = 16;
  static constexpr int kRestAfterShared = 1024;

  // `preempted` counts the reader thread's involuntary context switches.
  explicit EarlyPass(long (*preempted)() = ThreadPreemptions) : preempted_(preempted) {}

  // Calls `pass` (which writes the held lines and tells whether it wrote
  // any) unless resting.
  void Offer(const std::function<bool()>& pass);

 private:
  long (*preempted_)();
  int rest_ = 0;
};

}  // namespace orvel::stdio

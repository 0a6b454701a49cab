// Tasks: the pool of threads that runs every tool call, bus event and answer
// to a state change on a task of its own.
//
// Design: the pool has no bound. A task handed to `Go` goes to an idle thread
// when one waits, and to a new thread otherwise, so thousands of tasks
// blocked on their own requests never hold up the reader or each other. A
// thread idle for kIdleFor ends, so a burst leaves no crowd of threads
// behind. Go is safe to call from any thread at any time; the pool lives for
// the whole process.
#pragma once

#include <chrono>
#include <functional>

namespace orvel::stdio {

class Tasks {
 public:
  static constexpr std::chrono::seconds kIdleFor{20};

  // Runs `task` on a pool thread, soon; never blocks the caller.
  static void Go(std::function<void()> task);

  // How many threads the pool holds now, busy or idle (for tests and benchmarks).
  static int Threads();
};

}  // namespace orvel::stdio

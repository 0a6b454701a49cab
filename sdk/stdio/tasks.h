// Tasks: the pool of threads that runs every tool call, bus event and answer
// to a state change on a task of its own.
//
// Design: a task handed to `Go` goes to an idle thread when one waits, and
// to a new thread otherwise, so thousands of tasks blocked on their own
// requests never hold up the reader or each other. Two things keep it from
// ending the process: a ceiling on its threads (SetCeiling), and a thread the
// system refuses to start. In both cases the task waits in the queue for the
// next thread that comes free. A task that waits only for the runtime's
// answers is safe to queue, since the reader routes those answers, never a
// pool thread. A thread idle for kIdleFor ends, so a burst leaves no crowd
// of threads behind. Every member is safe to call from any thread at any
// time; the pool lives for the whole process.
#pragma once

#include <chrono>
#include <functional>

namespace orvel::stdio {

class Tasks {
 public:
  static constexpr std::chrono::seconds kIdleFor{20};
  // The ceiling until SetCeiling changes it.
  static constexpr int kDefaultCeiling = 10000;

  // Runs `task` on a pool thread, soon; never blocks the caller.
  static void Go(std::function<void()> task);

  // The most threads the pool holds at once (at least 1). Lowering it lets
  // busy threads finish; none is stopped.
  static void SetCeiling(int threads);
  static int Ceiling();

  // How many threads the pool holds now, busy or idle (for tests and benchmarks).
  static int Threads();
};

}  // namespace orvel::stdio

// Tasks: the pool of threads that runs every tool call, bus event and answer
// to a state change on a task of its own.
//
// Design: one shared queue, and a count of the threads looking for work
// (just started, just woken, or between two tasks). A task handed to `Go`
// wakes a sleeping thread, or starts one, only when no thread is looking,
// so a burst of tasks costs one wake-up; and a thread that takes a task
// while others still wait, with nobody else looking, wakes the next one
// before it runs its own. A running task never counts as looking, so a slow
// or blocked task (a tool waiting for the runtime, a long-running follower)
// never holds a queued one up, and thousands of tasks blocked on their own
// requests never hold up the reader or each other. Wake-ups are never sent
// under the pool's lock. Two things keep the pool from ending the process: a
// ceiling on its threads (SetCeiling), and a thread the system refuses to
// start; in both cases the task waits in the queue for the next thread that
// comes free. A task that waits only for the runtime's answers is safe to
// queue, since the reader routes those answers, never a pool thread. A
// thread asleep for kIdleFor ends, so a burst leaves no crowd of threads
// behind. Every member is safe to call from any thread at any time; the pool
// lives for the whole process.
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

  // On a pool thread: waits until every task handed to Go before this call
  // has been taken by a thread, or `most` passed; at once when none waits.
  // Lets a task that writes gather the answers of tasks about to run. Any
  // other thread (the reader above all) returns at once, never held up.
  static void AwaitStarted(std::chrono::microseconds most);

  // The most threads the pool holds at once (at least 1). Lowering it lets
  // busy threads finish their tasks; threads beyond it end as they come free.
  static void SetCeiling(int threads);
  static int Ceiling();

  // How many threads the pool holds now, busy or idle (for tests and benchmarks).
  static int Threads();
};

}  // namespace orvel::stdio

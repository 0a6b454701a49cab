// The elastic pool behind Tasks::Go. Every thread is in one of three states:
// looking (counted in `looking`: it will look at the queue before it
// sleeps), running a task, or asleep on `wake` (counted in `sleeping`). A
// wake-up is owed to a sleeper through `tokens`, and the waker counts the
// sleeper as looking at once, so no second wake-up is sent for the same
// burst. Whoever leaves tasks in the queue with nobody looking wakes or
// starts one thread, after releasing the lock.
#include "sdk/stdio/tasks.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace orvel::stdio {

namespace {

// Set on the pool's own threads.
thread_local bool onPoolThread = false;

struct Pool {
  std::mutex mu;
  std::condition_variable wake;  // a sleeper is owed a wake-up
  std::condition_variable started;  // `awaited` tasks were taken
  std::deque<std::function<void()>> queue;
  int looking = 0;
  int sleeping = 0;
  int tokens = 0;  // wake-ups sent to sleepers and not yet taken
  int threads = 0;
  int ceiling = Tasks::kDefaultCeiling;
  int awaiting = 0;  // callers of AwaitStarted
  // The nearest count of taken tasks an awaiting caller waits for; its
  // arrival wakes the awaiting callers, who tell theirs again.
  std::uint64_t awaited = UINT64_MAX;
  std::uint64_t handed = 0;  // tasks queued so far
  std::uint64_t taken = 0;   // tasks taken from the queue so far

  enum class Helper { None, Wake, Start };

  // With the lock held: what to do so that a queued task finds a thread.
  Helper helperFor() {
    if (queue.empty() || looking > 0) return Helper::None;
    if (sleeping > tokens) {
      ++tokens;
      ++looking;
      return Helper::Wake;
    }
    if (threads >= ceiling) return Helper::None;  // the next thread that comes free takes it
    ++threads;
    ++looking;
    return Helper::Start;
  }

  // Without the lock.
  void help(Helper h) {
    if (h == Helper::Wake) {
      wake.notify_one();
    } else if (h == Helper::Start) {
      try {
        std::thread([this] { Work(); }).detach();
      } catch (const std::system_error&) {
        // The system refused a thread: the task stays queued for a busy one.
        std::lock_guard lock(mu);
        --threads;
        --looking;
      }
    }
  }

  // A started thread counts as looking. A thread beyond a lowered ceiling
  // ends when it comes free.
  void Work() {
    // A woken pool thread does not preempt the thread running on its CPU
    // (the reader handing out a burst, or a thread running tasks): it runs
    // when that one blocks or its turn ends, so a burst of tasks is not
    // scattered over as many threads, each waking the next. A task that
    // blocks still lets the woken thread run at once.
    sched_param batch{};
    (void)pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
    onPoolThread = true;
    std::unique_lock lock(mu);
    for (;;) {
      if (threads > ceiling) {
        --looking;
        --threads;
        Helper h = helperFor();
        lock.unlock();
        help(h);
        return;
      }
      if (queue.empty()) {
        --looking;
        ++sleeping;
        bool woken = wake.wait_for(lock, Tasks::kIdleFor, [&] { return tokens > 0 || threads > ceiling; });
        --sleeping;
        if (!woken) {
          --threads;
          return;
        }
        if (tokens > 0) {
          --tokens;  // the waker counted this thread as looking
        } else {
          ++looking;  // woken to end
        }
        continue;
      }
      std::function<void()> task = std::move(queue.front());
      queue.pop_front();
      ++taken;
      --looking;
      const bool reached = taken >= awaited;
      if (reached) awaited = UINT64_MAX;
      Helper h = helperFor();
      lock.unlock();
      if (reached) started.notify_all();
      help(h);
      task();
      task = nullptr;  // its captures go before the thread looks again
      lock.lock();
      ++looking;
    }
  }
};

// Never destroyed: pool threads may still run while the process exits.
Pool& ThePool() {
  static Pool* pool = new Pool();
  return *pool;
}

}  // namespace

void Tasks::Go(std::function<void()> task) {
  Pool& pool = ThePool();
  Pool::Helper h;
  {
    std::lock_guard lock(pool.mu);
    pool.queue.push_back(std::move(task));
    ++pool.handed;
    h = pool.helperFor();
  }
  pool.help(h);
}

void Tasks::AwaitStarted(std::chrono::microseconds most) {
  if (!onPoolThread) return;
  Pool& pool = ThePool();
  std::unique_lock lock(pool.mu);
  if (pool.queue.empty()) return;
  const std::uint64_t target = pool.handed;
  const auto deadline = std::chrono::steady_clock::now() + most;
  ++pool.awaiting;
  while (pool.taken < target) {
    pool.awaited = std::min(pool.awaited, target);
    if (pool.started.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  if (--pool.awaiting == 0) pool.awaited = UINT64_MAX;
}

void Tasks::SetCeiling(int threads) {
  Pool& pool = ThePool();
  Pool::Helper h;
  bool trim = false;
  {
    std::lock_guard lock(pool.mu);
    pool.ceiling = std::max(threads, 1);
    h = pool.helperFor();  // a raised ceiling may let a queued task start
    trim = pool.threads > pool.ceiling && pool.sleeping > 0;
  }
  if (trim) pool.wake.notify_all();  // sleepers beyond the ceiling end
  pool.help(h);
}

int Tasks::Ceiling() {
  Pool& pool = ThePool();
  std::lock_guard lock(pool.mu);
  return pool.ceiling;
}

int Tasks::Threads() {
  Pool& pool = ThePool();
  std::lock_guard lock(pool.mu);
  return pool.threads;
}

}  // namespace orvel::stdio

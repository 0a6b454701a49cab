// The elastic pool behind Tasks::Go: one queue of tasks, and threads that
// take from it. `free` counts the threads that will take a queued task
// without being started: those waiting for one and those just started. Go
// starts a thread only when the queue holds more tasks than that and the
// ceiling allows it.
#include "sdk/stdio/tasks.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace orvel::stdio {

namespace {

struct Pool {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  int free = 0;
  int threads = 0;
  int ceiling = Tasks::kDefaultCeiling;

  // A started thread counts as free until it takes its first task.
  void Work() {
    std::unique_lock lock(mu);
    for (;;) {
      if (!cv.wait_for(lock, Tasks::kIdleFor, [&] { return !queue.empty(); })) {
        --free;
        --threads;
        return;
      }
      std::function<void()> task = std::move(queue.front());
      queue.pop_front();
      --free;
      lock.unlock();
      task();
      task = nullptr;  // its captures go before the thread waits again
      lock.lock();
      ++free;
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
  std::unique_lock lock(pool.mu);
  pool.queue.push_back(std::move(task));
  if (static_cast<size_t>(pool.free) >= pool.queue.size()) {
    pool.cv.notify_one();
    return;
  }
  if (pool.threads >= pool.ceiling) return;  // the next thread that comes free takes it
  ++pool.threads;
  ++pool.free;
  lock.unlock();
  try {
    std::thread([&pool] { pool.Work(); }).detach();
  } catch (const std::system_error&) {
    // The system refused a thread: the task stays queued for a busy one.
    lock.lock();
    --pool.threads;
    --pool.free;
  }
}

void Tasks::SetCeiling(int threads) {
  Pool& pool = ThePool();
  std::lock_guard lock(pool.mu);
  pool.ceiling = std::max(threads, 1);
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

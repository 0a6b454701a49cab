// The elastic pool behind Tasks::Go. `idle` counts waiting threads that no
// queued task has claimed yet: Go claims one for each task it queues, or
// starts a new thread with the task in hand when none is unclaimed.
#include "sdk/stdio/tasks.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace orvel::stdio {

namespace {

struct Pool {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  int idle = 0;
  int threads = 0;

  void Work(std::function<void()> task) {
    for (;;) {
      task();
      task = nullptr;
      std::unique_lock lock(mu);
      ++idle;
      if (!cv.wait_for(lock, Tasks::kIdleFor, [&] { return !queue.empty(); })) {
        --idle;
        --threads;
        return;
      }
      task = std::move(queue.front());
      queue.pop_front();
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
  {
    std::lock_guard lock(pool.mu);
    if (pool.idle > 0) {
      --pool.idle;
      pool.queue.push_back(std::move(task));
      pool.cv.notify_one();
      return;
    }
    ++pool.threads;
  }
  std::thread([&pool, t = std::move(task)]() mutable { pool.Work(std::move(t)); }).detach();
}

int Tasks::Threads() {
  Pool& pool = ThePool();
  std::lock_guard lock(pool.mu);
  return pool.threads;
}

}  // namespace orvel::stdio

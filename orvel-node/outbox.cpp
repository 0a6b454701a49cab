// The outbox's writing thread.
#include "orvel-node/outbox.h"

namespace orvel::node {

// Queues lines under mu_ for one writing thread, which calls write_ with mu_ released so that a
// slow write holds up no sender. Before each batch, run moves the lines that are due from held_ to
// queue_. After Close sets closing_, run returns only once queue_ is empty.
Outbox::Outbox(std::function<bool(std::string_view)> write) : write_(std::move(write)) {}

Outbox::~Outbox() { Close(); }

void Outbox::Start() {
  std::lock_guard join(joinMu_);
  {
    std::lock_guard lock(mu_);
    if (closing_) return;
  }
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void Outbox::Send(std::string line) {
  std::lock_guard lock(mu_);
  if (closing_) return;
  queue_.push_back(std::move(line));
  cv_.notify_one();
}

void Outbox::SendAfter(std::string line, std::chrono::steady_clock::duration delay) {
  std::lock_guard lock(mu_);
  if (closing_) return;
  held_.emplace(std::chrono::steady_clock::now() + delay, std::move(line));
  cv_.notify_one();
}

void Outbox::Close() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    held_.clear();
    cv_.notify_one();
  }
  // Joined without mu_, which run needs in order to finish.
  std::lock_guard join(joinMu_);
  if (thread_.joinable()) thread_.join();
}

void Outbox::run() {
  bool open = true;  // false once a write failed: the rest is dropped
  std::unique_lock lock(mu_);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    while (!held_.empty() && held_.begin()->first <= now) {
      queue_.push_back(std::move(held_.begin()->second));
      held_.erase(held_.begin());
    }
    if (!queue_.empty()) {
      std::deque<std::string> batch;
      batch.swap(queue_);
      lock.unlock();
      for (const std::string& line : batch) {
        if (open) open = write_(line);
      }
      lock.lock();
      // Lines may have been queued or come due during the write, and its notifications found
      // nobody waiting, so everything is looked at again before any wait.
      continue;
    }
    if (closing_) return;
    if (held_.empty()) {
      cv_.wait(lock);
    } else {
      cv_.wait_until(lock, held_.begin()->first);
    }
  }
}

}  // namespace orvel::node

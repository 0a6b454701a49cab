// Worker threads running tasks in order per strand.
#include "orvel-node/strands.h"

namespace orvel::node {

Strands::Strands(std::size_t workers) {
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

Strands::~Strands() { Stop(); }

void Strands::Run(const std::string& strand, std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    auto [it, fresh] = queued_.try_emplace(strand);
    it->second.push_back(std::move(task));
    // A strand already queued or running is picked up again when its
    // current task ends.
    if (!fresh) return;
    ready_.push_back(strand);
  }
  // Woken after the lock is let go, so the worker does not wake only to
  // wait for it.
  cv_.notify_one();
}

std::size_t Strands::Busy() {
  std::lock_guard lock(mu_);
  return queued_.size();
}

void Strands::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    cv_.notify_all();
  }
  for (auto& w : workers_) {
    if (w.joinable()) w.join();
  }
}

void Strands::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return !ready_.empty() || (stopping_ && queued_.empty()); });
    if (ready_.empty()) return;
    std::string strand = std::move(ready_.front());
    ready_.pop_front();
    auto it = queued_.find(strand);
    std::function<void()> task = std::move(it->second.front());
    it->second.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // what the task holds goes before the strand is picked up again
    lock.lock();
    it = queued_.find(strand);
    if (it->second.empty()) {
      queued_.erase(it);
      if (stopping_ && queued_.empty()) cv_.notify_all();
    } else {
      ready_.push_back(std::move(strand));
      cv_.notify_one();
    }
  }
}

}  // namespace orvel::node

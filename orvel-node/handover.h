// Handover: a one-shot hand-over of a value from one thread to another
// that waits for it with a time-out. The first value given wins; later
// ones are dropped.
//
// Give and Await may be called from any threads at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace orvel::node {

template <class T>
class Handover {
 public:
  void Give(T value) {
    std::lock_guard lock(mu_);
    if (value_) return;
    value_ = std::move(value);
    cv_.notify_all();
  }
  // The value once given; none when `timeout` passed first.
  std::optional<T> Await(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return value_.has_value(); });
    return value_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;
};

}  // namespace orvel::node

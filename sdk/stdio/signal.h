// Signal: a one-shot signal, raised once and waited on by any number of
// threads. Every member is safe from any thread at any time; raising it
// again does nothing more.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvel::stdio {

class Signal {
 public:
  void Raise();
  bool Raised() const;
  void Wait() const;
  // False when `d` passed first.
  bool WaitFor(std::chrono::nanoseconds d) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool raised_ = false;
};

}  // namespace orvel::stdio

// Outbox: the lines the runtime sends one module, written in the order they
// were queued by a thread of their own, so that no reader of any module ever
// blocks on a module that is slow to read its input. Lines sent "after" a
// delay are held back on the same thread and go out once it has passed, in
// between the others.
//
// Send and SendAfter may be called from any thread, also while other locks
// are held: they only take the outbox's own lock, briefly. Lines sent before
// Start wait for it. Close may be called from any thread but the writing one
// (it waits for that thread), any number of times.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace orvel::node {

class Outbox {
 public:
  // `write` writes one line (without its newline); false when the module's
  // input is gone, after which lines are dropped.
  explicit Outbox(std::function<bool(std::string_view line)> write);
  // Close().
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Starts writing; called once, when the module's pipes are in place.
  void Start();
  void Send(std::string line);
  // Holds `line` back for `delay` (real time) before it is written.
  void SendAfter(std::string line, std::chrono::steady_clock::duration delay);
  // Writes what is queued now, drops what is held back, stops and waits for
  // the writing thread. Later lines are dropped.
  void Close();

 private:
  void run();

  std::function<bool(std::string_view)> write_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  std::multimap<std::chrono::steady_clock::time_point, std::string> held_;
  bool closing_ = false;
  std::mutex joinMu_;  // serialises Start and the joins of Close
  std::thread thread_;
};

}  // namespace orvel::node

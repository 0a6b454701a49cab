// Strands: tasks run on a few worker threads of their own; the tasks of one
// strand (named by a string) one at a time and in the order they were
// given, those of different strands at once. The runtime serves kept-state
// requests this way when each may be a round trip to an engine.
//
// Run may be called from any thread, also from a task. Stop (and the
// destructor) runs what was given before it, then joins the workers; tasks
// given afterwards are dropped. Stop must not be called from a task.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace orvel::node {

class Strands {
 public:
  explicit Strands(std::size_t workers);
  ~Strands();
  Strands(const Strands&) = delete;
  Strands& operator=(const Strands&) = delete;

  void Run(const std::string& strand, std::function<void()> task);
  void Stop();
  // How many strands have tasks queued or running: a strand is forgotten
  // once its last task ends, so keys written once leave nothing behind.
  std::size_t Busy();

 private:
  void work();

  std::mutex mu_;
  std::condition_variable cv_;
  // The strands with tasks queued or running; a strand is in ready_ while
  // it has a task queued and no worker runs one of its tasks.
  std::unordered_map<std::string, std::deque<std::function<void()>>> queued_;
  std::deque<std::string> ready_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace orvel::node

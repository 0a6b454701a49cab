// ExpirySweeper: a thread that lets the entries of in-memory kept states go
// when their lifetimes run out by the process's clock, so that watchers see
// op "expire" on time even when nothing reads the states. (With a clock of
// a test's own, entries go when an operation or ExpireDue finds them due.)
//
// Made and destroyed by one owner thread; the states must outlive it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "orvel-node/kept_states.h"

namespace orvel::node {

class ExpirySweeper {
 public:
  explicit ExpirySweeper(KeptStates& states);
  // Stops and joins the thread.
  ~ExpirySweeper();
  ExpirySweeper(const ExpirySweeper&) = delete;
  ExpirySweeper& operator=(const ExpirySweeper&) = delete;

 private:
  void run();

  KeptStates& states_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool poked_ = false;  // a lifetime was written: the next expiry may be sooner
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace orvel::node

// Follower (inside the session): the ordered queue of one watch of a kept state and the task that
// hands its changes to the module's handler one at a time, in the order the
// reader queued them.
//
// `take`, `handled` and `stop` are called by the reader (and Watch); they
// never wait for the handler, and wake-ups merge. The queue's lock is never
// held while the handler runs. The task lives as long as its watch: a
// given-up watch's follower is stopped and its task ends.
//
// A handler that falls far behind its watch (kCoalesceFrom changes waiting)
// is handed only the latest of a key's waiting puts and deletes: a change
// taken then replaces, in its place in the queue, the one of its key still
// waiting, so the queue holds at most one change a key beyond that length
// and a handler that never catches up costs memory by keys, not by changes.
// Below that length every change is handed over, in order. Other operations
// (an expiry) are never replaced and replace nothing.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "sdk/stdio/session.h"
#include "sdk/stdio/signal.h"

namespace orvel::stdio {

class Follower {
 public:
  // Creates the follower and starts its task, which runs until `stop`.
  static std::shared_ptr<Follower> newFollower(std::string what, ChangeHandler handle);

  // Appends a change and wakes the task.
  void take(StateChange change);
  // Appends a mark; its signal is raised once every change queued before it
  // has been handled.
  std::shared_ptr<Signal> handled();

  // Ends the task once what is queued now is handed over; nothing taken
  // later is handled.
  void stop();

  // "put abc": the change's op, a blank and its key.
  static std::string describe(const StateChange& change);

  // The queue's length from which a key's waiting change is replaced.
  static constexpr std::size_t kCoalesceFrom = 16384;

 private:
  struct Followed {
    StateChange change;
    std::shared_ptr<Signal> done;  // set for a mark, which carries no change
  };
  Follower(std::string what, ChangeHandler handle) : what_(std::move(what)), handle_(std::move(handle)) {}
  void run();
  void push(Followed item);

  const std::string what_;
  const ChangeHandler handle_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool woken_ = false;  // the one-slot wake-up
  bool stopping_ = false;
  std::deque<Followed> items_;
  std::uint64_t popped_ = 0;  // items handed to the task so far: items_.front()'s number
  // The number of the waiting put or delete of each key taken while the
  // queue was kCoalesceFrom long or more: the one a later change of the key
  // replaces. Erased as it is handed over.
  std::unordered_map<std::string, std::uint64_t> waiting_;
};

}  // namespace orvel::stdio

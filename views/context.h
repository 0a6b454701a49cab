// Context: the cancellation token an ask loop runs under. A context either
// never ends (Background) or ends once, when Cancel is called; waits on it
// return early when it ends, so a loop that pauses between asks can be
// stopped from another task.
//
// Copies share one state: cancelling any copy ends them all. Every member
// may be called from any thread at any time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "sdk/base/error.h"

namespace orvel::views {

// What an ended context's Err returns: "context canceled".
extern const Error ErrCanceled;

class Context {
 public:
  // A context that never ends (the same as Background()).
  Context() = default;

  // A context that never ends; Cancel does nothing to it.
  static Context Background();
  // A context that ends when Cancel is called on it or on a copy of it.
  static Context Cancellable();

  // Ends the context; waits on it return. Idempotent.
  void Cancel() const;

  // Whether the context has ended.
  bool Done() const;
  // ErrCanceled once the context has ended, success before.
  Error Err() const;

  // Blocks until `d` has passed or the context has ended, whichever comes
  // first; the context's error when it ended.
  Error Sleep(std::chrono::nanoseconds d) const;

 private:
  struct State {
    mutable std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  std::shared_ptr<State> state_;  // null for a context that never ends
};

}  // namespace orvel::views

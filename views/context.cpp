// The cancellation token of the ask loops.
#include "views/context.h"

#include <thread>

namespace orvel::views {

const Error ErrCanceled = Error::New("context canceled");

Context Context::Background() { return Context(); }

Context Context::Cancellable() {
  Context c;
  c.state_ = std::make_shared<State>();
  return c;
}

void Context::Cancel() const {
  if (!state_) return;
  {
    // Set under the lock that Sleep holds while it checks the flag: otherwise a cancel could fall
    // between that check and the wait, and its wakeup would be lost.
    std::lock_guard lock(state_->mu);
    state_->done = true;
  }
  state_->cv.notify_all();
}

bool Context::Done() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mu);
  return state_->done;
}

Error Context::Err() const { return Done() ? ErrCanceled : Error(); }

Error Context::Sleep(std::chrono::nanoseconds d) const {
  if (!state_) {
    std::this_thread::sleep_for(d);  // nothing can end it
    return Error();
  }
  std::unique_lock lock(state_->mu);
  // The flag is also checked before waiting, so an ended context returns at once, and a spurious
  // wakeup goes on waiting.
  if (state_->cv.wait_for(lock, d, [this] { return state_->done; })) return ErrCanceled;
  return Error();
}

}  // namespace orvel::views

// Watch: following the changes of a kept state, handed to one handler in
// the order the runtime sent them (KeptState::Watch is the same for a
// handle). May be called from any task after Served(); the handler runs on
// the watch's own task, one change at a time.
#pragma once

#include <string>

#include "sdk/base/error.h"
#include "sdk/stdio/session.h"

namespace orvel::stdio {

// Watches the kept state `state` (only `key` of it when not empty): returns
// once the runtime accepted the watch and the changes that came before the
// acceptance are handled, or the request's error (the watch is then given
// up). After success `handle` gets every later change in order.
Error Watch(const std::string& state, const std::string& key, ChangeHandler handle);

}  // namespace orvel::stdio

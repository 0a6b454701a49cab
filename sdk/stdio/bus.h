// Bus messaging through the runtime: subscriptions with topic patterns, asks
// of other modules' tools, and publications on the module's seat.
//
// All operations may be called from any task after Served(); each waits only
// for its own answer. Events are delivered on tasks of their own (session.cpp).
#pragma once

#include <string>
#include <string_view>

#include "sdk/base/error.h"
#include "sdk/json/raw.h"
#include "sdk/stdio/session.h"

namespace orvel::stdio {

// Time-outs of the bus requests.
inline constexpr Duration kSubscribeTimeout = std::chrono::seconds(30);
inline constexpr Duration kAskTimeout = std::chrono::seconds(60);
inline constexpr Duration kPublishTimeout = std::chrono::seconds(30);

// Registers `handle` for topics matching `pattern` (at once, before the
// runtime answers) and asks the runtime to subscribe. A refusal removes the
// listener again; a time-out leaves it, since the runtime may have
// subscribed all the same.
Error Subscribe(const std::string& pattern, EventHandler handle);

// Asks the tool at the call address `key` with `body` (a JSON text); the
// asked tool's answer comes back raw.
Result<json::Raw> Ask(std::string_view key, std::string_view body);

// Publishes `body` (a JSON text) under `subject` on the module's seat.
Error SeatPublish(std::string_view subject, std::string_view body, std::string_view id);

// Whether `key` matches `pattern`: "*" one token, "#" and "**" any number of
// tokens (none included), anything else itself, byte for byte.
bool TopicMatches(std::string_view pattern, std::string_view key);

}  // namespace orvel::stdio

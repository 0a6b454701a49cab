// Instant and Nanos: the system's instant (UTC, to the nanosecond; the zero
// Instant stands for "not set") and its durations, for record headers that
// need the types without the texts they are written in (sdk/gofmt).
//
// Plain values, safe to copy and read from any thread.
#pragma once

#include <chrono>

namespace orvel {

using Nanos = std::chrono::nanoseconds;
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

}  // namespace orvel

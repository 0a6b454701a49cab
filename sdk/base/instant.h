// Instant and Nanos: the system's instant (UTC, to the nanosecond; the zero
// Instant stands for "not set") and its durations, for record headers that
// need the types without the texts they are written in (sdk/gofmt).
//
// Plain values, safe to copy and read from any thread; SystemNow may be
// called from any thread.
#pragma once

#include <chrono>

namespace orvel {

using Nanos = std::chrono::nanoseconds;
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// The system clock's reading now, as an Instant: the one real clock of
// records, for whoever has no clock of its own handed in.
inline Instant SystemNow() { return std::chrono::time_point_cast<Nanos>(std::chrono::system_clock::now()); }

}  // namespace orvel

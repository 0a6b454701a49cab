// The retry of requests the bus did not deliver. When the bus reloads its
// user list it drops the module's imports for a few seconds, and requests
// made meanwhile come back "no responders" (or "jetstream not enabled")
// although nothing is wrong with them; such a request is asked again with a
// growing wait, for up to kBound, and then given up with a message that
// says so, written also to standard error.
//
// Do may be called from any number of threads at once; each call sleeps on
// its own thread and holds no lock. The defaults (SteadyClock, StderrLog)
// are safe to share.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "sdk/base/error.h"
#include "sdk/busretry/clock.h"

namespace orvel::busretry {

// The wait before the first retry; each later wait doubles, up to kMostWait.
inline constexpr std::chrono::nanoseconds kFirstWait = std::chrono::milliseconds(250);
inline constexpr std::chrono::nanoseconds kMostWait = std::chrono::seconds(4);
// How long after the first undelivered try a request is given up.
inline constexpr std::chrono::nanoseconds kBound = std::chrono::seconds(30);

// What one try of a request gives: the raw text of the runtime's result
// (empty when there is none) and the request's error (success when none).
struct Outcome {
  std::string raw;
  Error err;
};

// One try of a request: sends it anew (with a new id) and waits for its
// answer. Called once, then once per retry, on the thread that called Do.
using Try = std::function<Outcome()>;

// Receives one whole diagnostic line, "[orvel-sdk] " prefix and newline
// included.
using LogSink = std::function<void(std::string_view line)>;

// Writes `line` to standard error in one write, so that lines of concurrent
// callers do not interleave.
void StderrLog(std::string_view line);

// Where Do sleeps and where it says it gave up.
struct Options {
  Clock* clock = &SteadyClock();
  LogSink log = StderrLog;
};

// Whether `err` is the bus saying it delivered nothing: its text, in lower
// case, holds "no responders" or "jetstream not enabled". Success, a
// time-out and every other refusal are not undelivered.
bool Undelivered(const Error& err);

// Tries `attempt`; while its error is Undelivered, sleeps kFirstWait, then
// twice as long each time up to kMostWait, and tries again. An outcome that is
// not undelivered is returned as it is. When kBound has passed since the
// first failure, gives up with
//   "<name>: the bus answered nothing for 32s, asked again until then (...): <last error>"
// (the time passed rounded to whole seconds), wrapping the last error,
// writes "[orvel-sdk] " and that text to options.log, and returns it with the
// last raw result. If every try fails at once there are twelve, at 0, 0.25,
// 0.75, 1.75, 3.75, 7.75 s and every 4 s after up to 31.75 s.
//
// `name` names the request for the message, as "the state s, get k".
Outcome Do(std::string_view name, const Try& attempt, const Options& options = {});

}  // namespace orvel::busretry

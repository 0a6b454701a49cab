// Asking again while the bus delivers nothing, and giving up after kBound.
#include "sdk/busretry/busretry.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "sdk/gofmt/gofmt.h"

namespace orvel::busretry {

namespace {

using std::chrono::nanoseconds;

// Changes ASCII letters alone, whatever the locale, so the bytes of other UTF-8 characters pass
// through as they are.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Rounds to the nearest whole second, halves away from zero.
nanoseconds roundToSeconds(nanoseconds d) {
  constexpr nanoseconds kSecond = std::chrono::seconds(1);
  // Integer division drops the fraction towards zero, so the rest keeps the sign of d: 31.75 s
  // splits into 31 s and 0.75 s, and twice 0.75 s exceeds a second, giving 32 s.
  nanoseconds whole = d / kSecond * kSecond;
  nanoseconds rest = d - whole;
  if (rest < nanoseconds::zero()) rest = -rest;
  if (rest + rest < kSecond) return whole;
  return d < nanoseconds::zero() ? whole - kSecond : whole + kSecond;
}

}  // namespace

void StderrLog(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

bool Undelivered(const Error& err) {
  if (err.ok()) return false;
  std::string lower = err.text();
  std::transform(lower.begin(), lower.end(), lower.begin(), asciiLower);
  return lower.find("no responders") != std::string::npos || lower.find("jetstream not enabled") != std::string::npos;
}

Outcome Do(std::string_view name, const Try& attempt, const Options& options) {
  Outcome outcome = attempt();
  if (!Undelivered(outcome.err)) return outcome;

  Clock& clock = *options.clock;
  // Read after the first try has failed, so the time that try took does not count towards kBound.
  const Clock::Instant start = clock.Now();
  nanoseconds wait = kFirstWait;
  for (;;) {
    nanoseconds passed = clock.Now() - start;
    // Checked before the sleep and not against the wait to come, so a call can run past kBound: at
    // 27.75 s it still sleeps 4 s and tries again, and gives up at 31.75 s.
    if (passed >= kBound) {
      outcome.err = Error::Wrap(fmt::format("{}: the bus answered nothing for {}, asked again until then (a "
                                            "user-list reload drops the account's imports for a few seconds; "
                                            "this was longer)",
                                            name, gofmt::Duration(roundToSeconds(passed))),
                                outcome.err);
      if (options.log) options.log("[orvel-sdk] " + outcome.err.text() + "\n");
      return outcome;
    }
    clock.Sleep(wait);
    outcome = attempt();
    if (!Undelivered(outcome.err)) return outcome;
    // The waits run 0.25, 0.5, 1, 2 and then 4 s from there on.
    wait = std::min(wait * 2, kMostWait);
  }
}

}  // namespace orvel::busretry

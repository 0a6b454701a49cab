/*
 * Formats and filters diagnostic lines for standard error. Say checks the one process-wide level,
 * has Line build the complete text, then hands that text over in a single call.
 */
#include "orvel-node/diagnostics.h"

#include <unistd.h>

#include <atomic>
#include <ctime>

#include <fmt/format.h>

#include "sdk/base/write_all.h"

namespace orvel::node::diagnostics {

namespace {

std::atomic<Level> lowest{Level::Info};

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
  }
  // Reached only by a value outside the three enumerators.
  return "error";
}

std::optional<Level> LevelNamed(std::string_view name) {
  for (Level l : {Level::Info, Level::Warn, Level::Error}) {
    if (LevelName(l) == name) return l;
  }
  return std::nullopt;
}

void SetLevel(Level level) { lowest.store(level, std::memory_order_relaxed); }

std::string Line(std::chrono::system_clock::time_point at, Level level, std::string_view text) {
  using namespace std::chrono;
  auto ms = floor<milliseconds>(at);
  // Both steps floor, so the milliseconds stay within 0 to 999 before 1970 too: 1 ms before the
  // epoch gives second -1 and 999.
  auto secs = floor<seconds>(ms);
  std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z {} [orvel-node] {}\n", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, (ms - secs).count(),
                     LevelName(level), text);
}

void Say(Level level, std::string_view text) {
  // Relies on the enumerators' order: with Warn set, Info is dropped.
  if (level < lowest.load(std::memory_order_relaxed)) return;
  std::string line = Line(std::chrono::system_clock::now(), level, text);
  (void)WriteAll(2, line);
}

}  // namespace orvel::node::diagnostics

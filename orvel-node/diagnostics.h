// orvel-node's own diagnostics on standard error, one line each:
//
//   2027-01-03T18:31:07.123Z warn [orvel-node] the module x wrote a line that is not a message: hello
//
// the time in RFC 3339 (UTC, milliseconds), the level ("info", "warn",
// "error") and the text. Lines below the level set (orvel-node --log-level)
// are dropped. The modules' own lines share the stream and pass through as
// they are, untouched: they are not written here.
//
// Thread-safe: the level is atomic and each line is one write(2).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvel::node::diagnostics {

enum class Level { Info, Warn, Error };

// "info", "warn" or "error".
std::string_view LevelName(Level level);
std::optional<Level> LevelNamed(std::string_view name);

// The lowest level written; Info unless set.
void SetLevel(Level lowest);

// Writes the line of `text` at `level` now, when the level is written.
void Say(Level level, std::string_view text);

// The line Say writes at `at`, newline included.
std::string Line(std::chrono::system_clock::time_point at, Level level, std::string_view text);

}  // namespace orvel::node::diagnostics

// UTF-8 characters (runes) and white space as the orvel's Go peers read
// them: a byte that does not begin a valid sequence is one character of its
// own, and white space is Unicode's (not only ASCII's), so that quoting,
// keys, blank checks and the JSON writer agree with what every peer computes.
//
// Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvel {

// One decoded character: its code point (U+FFFD for an invalid byte) and
// the number of bytes it took (1 for an invalid byte, never 0 unless `s`
// was empty).
struct Rune {
  char32_t code;
  std::size_t width;
};

// The character at the start of `s`.
Rune DecodeRune(std::string_view s);

// Whether `r` is white space: tab, line feed, vertical tab, form feed,
// carriage return, space, U+0085, U+00A0 and Unicode's other spaces.
bool IsSpace(char32_t r);

// `s` without white space at either end.
std::string_view TrimSpace(std::string_view s);

// Whether `s` is empty once trimmed of white space.
inline bool IsBlank(std::string_view s) { return TrimSpace(s).empty(); }

}  // namespace orvel

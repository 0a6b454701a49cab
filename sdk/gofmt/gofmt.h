// The message verbs of the system's texts, in the forms its peers (written
// in Go) print: "%q" quoting, "%v" of decoded JSON values, durations and
// instants. Messages are assembled with fmt::format from these pieces.
//
// All functions are pure and safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/json/value.h"

namespace orvel::gofmt {

using Nanos = std::chrono::nanoseconds;
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// "%q": a double-quoted text with Go's backslash escapes: \a \b \f \n \r \t
// \v \\ \", \xNN for each byte that is not valid UTF-8, \uNNNN or \UNNNNNNNN
// for runes that are not printable; printable runes as they are.
std::string Quote(std::string_view s);

// "%v" of the value a JSON value decodes into: numbers as 64-bit floats in
// Go's shortest %g form (30.5, 300, 1e+20, 1e+06), texts bare, null as
// <nil>, true and false, arrays as [a b], objects as map[k:v] with sorted
// keys.
std::string Value(const json::Value& v);

// "%v" of a float64 alone (Go's strconv 'g' with the shortest digits).
std::string Float(double d);

// A duration in Go's compact form: "0s", "250ms", "1.5s", "1m0s",
// "2m40s", "168h0m0s", "999.999999ms", "1µs", "-5s".
std::string Duration(Nanos d);

// An instant in RFC 3339 in UTC with up to nine fractional digits, trailing
// zeros dropped, and "Z": "2026-01-05T10:00:00Z", "2026-01-05T10:00:00.5Z".
std::string Rfc3339Nano(Instant t);

// An instant in RFC 3339 to whole seconds in the process's local zone, with
// "Z" for UTC or the zone's offset ("+02:00").
std::string Rfc3339LocalSeconds(Instant t);

// Parses RFC 3339 with optional fractional seconds and "Z" or an offset;
// false when `s` is not of that form.
bool ParseRfc3339(std::string_view s, Instant& out);

}  // namespace orvel::gofmt

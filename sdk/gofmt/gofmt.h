// The message verbs of the system's texts, in the forms its peers (written
// in Go) print: "%q" quoting, "%v" of decoded JSON values, durations and
// instants. Messages are assembled with fmt::format from these pieces, so a
// text printed here reads byte for byte as the same message printed by a
// peer.
//
// All functions are pure and safe to call from any thread at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/json/value.h"

namespace orvel::gofmt {

using Nanos = std::chrono::nanoseconds;
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// "%q" of a text: double quotes with Go's backslash escapes: \a \b \f \n \r
// \t \v \\ \", \xNN (lower-case hex) for each byte that is not part of valid
// UTF-8 and for the ASCII controls, \uNNNN or \UNNNNNNNN for other runes
// that are not printable; printable runes (letters, marks, numbers,
// punctuation, symbols and the ASCII space) as they are.
//
//   Quote("a\"b")      == R"("a\"b")"
//   Quote("tab\there") == R"("tab\there")"
//   Quote("\xff")      == R"("\xff")"
//   Quote("\u00a0")    == R"("\u00a0")"   (no-break space is not printable)
std::string Quote(std::string_view s);

// "%q" of a single character (a rune, or a byte taken as the rune of that
// value): single quotes with the same escapes, "\'" for the quote itself.
// A value that is no rune (a surrogate, or above U+10FFFF) prints as U+FFFD.
//
//   QuoteRune('.') == "'.'"     QuoteRune('\'') == R"('\'')"
std::string QuoteRune(char32_t r);

// "%v" of the value a JSON value decodes into in Go: every number as a
// 64-bit float (as Float below, also for integers held exactly), texts bare,
// null as <nil>, true and false, arrays as [a b], objects as map[k:v k2:v2]
// with keys in bytewise order.
//
//   Value(json::Value::parse(R"({"b":[1,"x"],"a":null})")) == "map[a:<nil> b:[1 x]]"
std::string Value(const json::Value& v);

// "%v" of a float64: the shortest digits that read back as `d`, in exponent
// form when the decimal exponent is below -4 or at least 6: 30.5, 300,
// 100000, 1e+06, 1.23456789e+08, 0.0001, 1e-05, -0, +Inf, -Inf, NaN.
std::string Float(double d);

// A duration in Go's compact form: "0s", "1ns", "1.5µs" (U+00B5), "250ms",
// "999.999999ms", "1.5s", "1m0s", "2m40s", "168h0m0s", "-5s".
std::string Duration(Nanos d);

// An instant in RFC 3339 in UTC with up to nine fractional digits, trailing
// zeros dropped (no dot at all for whole seconds), and "Z":
// "2026-01-05T10:00:00Z", "2026-01-05T10:00:00.5Z".
std::string Rfc3339Nano(Instant t);

// An instant in RFC 3339 in UTC to whole seconds (the fraction is cut, not
// rounded): "2026-01-05T10:00:00Z".
std::string Rfc3339Seconds(Instant t);

// An instant in RFC 3339 to whole seconds in the process's local zone (the
// TZ environment), with "Z" when the zone's offset then is zero, else the
// offset: "2026-01-05T12:00:00+02:00".
std::string Rfc3339LocalSeconds(Instant t);

// Parses RFC 3339 as Go's time.Parse(time.RFC3339Nano, s) reads it, into the
// instant in UTC: "2026-01-05T10:00:00Z", with a fraction of any number of
// digits after "." or "," (digits past the ninth are cut), and "Z" or an
// offset "+hh:mm" / "-hh:mm". Like Go it takes a one-digit hour and offsets
// up to 24 hours or 60 minutes. False, with `out` untouched, when `s` is not
// of that form, names no real date or time, or lies outside the years an
// Instant holds (1677 to 2262).
bool ParseRfc3339(std::string_view s, Instant& out);

}  // namespace orvel::gofmt

// Instants in Go's RFC 3339 forms, written and read.
//
// Pure functions, safe to call from any thread at once.
#pragma once

#include <string>
#include <string_view>

#include "sdk/base/instant.h"

namespace orvel::gofmt {

using Instant = orvel::Instant;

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

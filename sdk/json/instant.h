// Instant members of records: the one RFC 3339 form the system writes
// instants in, and the one strict reader of it.
//
// The form is "YYYY-MM-DDThh:mm:ss", an optional "." and fraction digits,
// and "Z" or an offset "+hh:mm" / "-hh:mm" (hours to 23, minutes to 59), on
// a real date and time. Looser texts that a Go time parser would also take
// (a one-digit hour, "," before the fraction, offsets of 24 hours or 60
// minutes) are refused: no writer of the system produces them.
//
// Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sdk/base/error.h"
#include "sdk/base/instant.h"
#include "sdk/json/raw.h"

namespace orvel::json {

// The text a zero instant is written as where a record always carries it.
inline constexpr std::string_view kZeroInstantText = "0001-01-01T00:00:00Z";

// Whether `s` is an instant in the form above (any year of four digits).
bool IsRfc3339(std::string_view s);

// An instant in RFC 3339 text; null or absent gives the zero instant, and so
// does kZeroInstantText. A text outside the form, or outside what Instant
// holds (before 1678 or after 2261), is refused rather than wrapped around.
Result<Instant> DecodeInstant(std::string_view raw);

// RFC 3339 in UTC with up to nine fractional digits; kZeroInstantText for
// the zero instant.
std::string InstantText(Instant t);
// RFC 3339 in UTC to the whole second (any fraction dropped), as messages
// write an instant; kZeroInstantText for the zero instant.
std::string InstantSecondsText(Instant t);
// Appends InstantText as a JSON string.
void WriteInstant(std::string& out, Instant t);

// The member `key` as an instant; absent or null leaves `out`. Errors name
// the member ("json: the member \"at\": ...").
Error MemberInstant(const RawObject& obj, std::string_view key, Instant& out);
// Absent leaves `out`; null empties it; any instant, the zero one included,
// is kept.
Error MemberOptionalInstant(const RawObject& obj, std::string_view key, std::optional<Instant>& out);

}  // namespace orvel::json

// Readers of tool arguments: texts, integers and spans of time as operators
// type them. Pure functions, safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/base/error.h"
#include "sdk/json/value.h"

namespace orvel::conditions {

// The argument `name` as text: a text trimmed of white space at both ends, a
// number in plain decimal as short as it is exactly written (no exponent),
// true and false as words; empty when missing or of another type.
std::string StrArg(const json::Value& arguments, std::string_view name);

// The decimal integer (optionally signed) that StrArg of `name` spells, or
// `fallback` when it spells none.
std::int64_t IntArg(const json::Value& arguments, std::string_view name, std::int64_t fallback);

// A span of time: a whole number of days ("2d" is 48 hours) or the compound
// notation ("300ms", "90s", "1h30m", "-1.5h"); anything else fails with
// "%q is not a duration: 30m, 4h or 2d".
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace orvel::conditions

// The system's JSON output form: compact, object keys sorted bytewise (nested
// maps too), "<", ">", "&", U+2028 and U+2029 escaped as \u003c, \u003e,
// \u0026, \u2028 and \u2029, and numbers written so that they read back as
// the same value. Record encoders build their text from these pieces so that
// every record follows one form.
//
// All functions are pure and safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/json/value.h"

namespace orvel::json {

// How numbers of a Value are written.
enum class Numbers {
  // Integers as exact decimal integers, other numbers as doubles.
  Exact,
  // Every number as the double it denotes (what a decoder into an any-valued
  // map holds): 12345678901234567890 writes as 12345678901234567000.
  AsDoubles,
};

// Writes `v` compactly in the system's form.
std::string Write(const Value& v, Numbers numbers = Numbers::Exact);
void WriteTo(std::string& out, const Value& v, Numbers numbers = Numbers::Exact);

// Appends `s` as a JSON string with the system's escapes. Bytes that are not
// valid UTF-8 are written as \ufffd, as Go's encoder does.
void WriteString(std::string& out, std::string_view s);
std::string Quoted(std::string_view s);

// Appends a double in ECMAScript's Number-to-String form (the shortest
// digits that read back as the same double; plain from 1e-6 up to below
// 1e21, exponent form "1e+21", "1e-7" outside). NaN and infinities, which
// JSON cannot hold, are written as null.
void WriteDouble(std::string& out, double d);

// Appends a member name and its colon, with a leading comma unless `first`.
void WriteKey(std::string& out, std::string_view key, bool& first);

}  // namespace orvel::json

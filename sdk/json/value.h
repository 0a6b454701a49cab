// The in-memory JSON value and the parse of a whole JSON text into it.
//
// Value is nlohmann-json's value type: integers stay exact as signed or
// unsigned 64-bit numbers, other numbers are doubles, and objects keep their
// keys sorted bytewise, which is the order the writer wants. Values are
// plain data: one thread at a time may change a Value; many may read it.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sdk/base/error.h"

namespace orvel::json {

using Value = nlohmann::json;

// A map from text to any JSON value whose numbers are doubles to whoever
// reads it, whatever digits they were written with (the record codec reads
// and writes it so).
using AnyMap = std::map<std::string, Value>;

// Parses one whole JSON text (surrounding blanks allowed). A text that is not
// exactly one JSON value fails with the decoder's message, prefixed "json: ".
// Invalid UTF-8 inside strings is taken as U+FFFD, as Go's decoder does.
Result<Value> Parse(std::string_view text);

// Parse for a text read member by member, such as a tool's arguments: a
// number no double holds (beyond about 1.8e308 in magnitude: 1e400, 1e309,
// -1E400, an integer of 400 digits), which fails Parse and with it every
// other member, reads as a text of the number as it was written ("1e400");
// every other value reads as Parse reads it, and a text Parse takes is read
// exactly as Parse reads it.
Result<Value> ParseHugeAsText(std::string_view text);

// The JSON type names used in decoding messages ("string", "number", ...).
std::string_view TypeName(const Value& v);

}  // namespace orvel::json

// Decoding of record members from their raw JSON texts, with the system's
// reading rules: null or an absent member leaves the zero value, integers
// are exact (unsigned 64-bit included), and a member of the wrong type fails
// with a sentence naming what was found and what was wanted.
//
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/base/error.h"
#include "sdk/json/raw.h"

namespace orvel::json {

// The words for the kind of value a raw text holds ("a number", "null").
std::string_view KindWords(std::string_view raw);
// "json: a number is not a text": a member of the wrong kind.
Error Mismatch(std::string_view raw, std::string_view wanted);

// "json: the member \"key\": <cause>": a member's reading failure, still
// testable as its cause.
Error InMember(std::string_view key, const Error& cause);

// Each takes the raw text of one member (empty when the member is absent).
Result<std::string> DecodeString(std::string_view raw);
// The characters of a string member that needs no unescaping (no escape,
// no control character, valid UTF-8), where they stand in its text; nothing
// for any other text, which DecodeString reads. Costs no copy.
std::optional<std::string_view> PlainString(std::string_view raw);
Result<bool> DecodeBool(std::string_view raw);
Result<std::int64_t> DecodeInt64(std::string_view raw);
Result<std::uint64_t> DecodeUint64(std::string_view raw);
Result<double> DecodeDouble(std::string_view raw);
Result<std::vector<std::string>> DecodeStrings(std::string_view raw);
Result<std::map<std::string, std::string>> DecodeStringMap(std::string_view raw);

// The member `key` of `obj` decoded into `out`, left untouched when absent or
// null. On a type mismatch the error names the member:
// "json: the member \"key\": json: a number is not a string".
Error Member(const RawObject& obj, std::string_view key, std::string& out);
Error Member(const RawObject& obj, std::string_view key, bool& out);
Error Member(const RawObject& obj, std::string_view key, std::int64_t& out);
Error Member(const RawObject& obj, std::string_view key, std::uint64_t& out);
Error Member(const RawObject& obj, std::string_view key, double& out);
Error Member(const RawObject& obj, std::string_view key, std::vector<std::string>& out);
Error Member(const RawObject& obj, std::string_view key, std::map<std::string, std::string>& out);
// The raw text itself, byte for byte (a null member gives "null").
Error MemberRaw(const RawObject& obj, std::string_view key, Raw& out);

}  // namespace orvel::json

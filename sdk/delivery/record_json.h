// Reading and writing of the delivery records' JSON members, for this
// package's own decoders and encoders.
//
// Reading follows the system's rules: members are found by RawObject::Find
// (exact name first, then without regard to ASCII letter case), unknown
// members are ignored, and an absent or null member leaves its field at zero
// (a null list, map or optional record empties it, as a decoder does that
// writes into a fresh record). A member of the wrong type fails with a
// sentence naming the member.
//
// Every record type T read through these helpers has an overload
// `Error readRecord(const json::RawObject&, T&)` in namespace
// orvel::delivery, declared before the helper is used on it.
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
#include "sdk/json/decode.h"
#include "sdk/json/raw.h"
#include "sdk/json/record_reader.h"
#include "sdk/json/record_writer.h"
#include "sdk/json/value.h"

namespace orvel::delivery {

// A map from text to any JSON value, held as decoded JSON: numbers are
// doubles, as a reader into an any-valued map holds them.
using AnyMap = std::map<std::string, json::Value>;

namespace recordjson {

// "json: the member \"key\": <cause>", wrapping the cause.

inline Error memberFailure(std::string_view key, const Error& cause) { return json::InMember(key, cause); }

// "json: <kind of raw> is not <wanted>".

inline Error kindMismatch(std::string_view raw, std::string_view wanted) { return json::Mismatch(raw, wanted); }

// Reads a record whose fields a Fields function states (json/record_writer.h),
// with the package's reading rules: a failing element of a list is named
// by its list alone.
template <class T>
Error readFields(const json::RawObject& obj, T& out) {
  json::RecordReader r(obj, json::Elements::Unindexed);
  Fields(r, out);
  return r.error();
}

// Reads one record from the raw text of an object; null leaves it as it is.
template <class T>
Error readStruct(std::string_view raw, T& out) {
  if (json::IsNullOrEmpty(raw)) return Error();
  if (json::KindOf(raw) != json::Kind::Object) return kindMismatch(raw, "an object");
  auto obj = json::RawObject::Split(raw);
  if (!obj) return obj.error();
  return readRecord(*obj, out);
}

// A nested record member.
template <class T>
Error memberStruct(const json::RawObject& obj, std::string_view key, T& out) {
  auto raw = obj.Find(key);
  if (!raw) return Error();
  if (Error err = readStruct(*raw, out)) return memberFailure(key, err);
  return Error();
}

// A record member that may be absent; null makes it absent.
template <class T>
Error memberOptional(const json::RawObject& obj, std::string_view key, std::optional<T>& out) {
  auto raw = obj.Find(key);
  if (!raw) return Error();
  if (json::IsNullOrEmpty(*raw)) {
    out.reset();
    return Error();
  }
  T value{};
  if (Error err = readStruct(*raw, value)) return memberFailure(key, err);
  out = std::move(value);
  return Error();
}

// A list of records; a null element is a zero record.
template <class T>
Error memberList(const json::RawObject& obj, std::string_view key, std::vector<T>& out) {
  auto raw = obj.Find(key);
  if (!raw) return Error();
  out.clear();
  if (json::IsNullOrEmpty(*raw)) return Error();
  if (json::KindOf(*raw) != json::Kind::Array) return memberFailure(key, kindMismatch(*raw, "an array"));
  auto arr = json::RawArray::Split(*raw);
  if (!arr) return memberFailure(key, arr.error());
  out.reserve(arr->elements().size());
  for (std::string_view element : arr->elements()) {
    T value{};
    if (Error err = readStruct(element, value)) return memberFailure(key, err);
    out.push_back(std::move(value));
  }
  return Error();
}

// A map from text to records; a null entry is a zero record.
template <class T>
Error memberRecordMap(const json::RawObject& obj, std::string_view key, std::map<std::string, T>& out) {
  auto raw = obj.Find(key);
  if (!raw) return Error();
  out.clear();
  if (json::IsNullOrEmpty(*raw)) return Error();
  if (json::KindOf(*raw) != json::Kind::Object) return memberFailure(key, kindMismatch(*raw, "an object"));
  auto entries = json::RawObject::Split(*raw);
  if (!entries) return memberFailure(key, entries.error());
  for (const auto& m : entries->members()) {
    T value{};
    if (Error err = readStruct(m.raw, value)) return memberFailure(key, err);
    out[m.key] = std::move(value);
  }
  return Error();
}

// A map from text to integers (a null entry is 0).
Error memberIntMap(const json::RawObject& obj, std::string_view key, std::map<std::string, std::int64_t>& out);

// A map from text to any JSON value, every number made a double.
Error memberAnyMap(const json::RawObject& obj, std::string_view key, AnyMap& out);

// An instant member, kept as its RFC 3339 text: nothing here computes with
// the instants a record carries, and the text holds any year a writer may
// put there (a writer's zero instant is year 1). A text outside the one
// form of json::IsRfc3339 is refused, as every reader of instants refuses it.
Error memberInstant(const json::RawObject& obj, std::string_view key, std::string& out);

// Writes a map from text to any JSON value, every number as a double;
// left out when empty.
void writeAnyMap(json::RecordWriter& w, std::string_view key, const AnyMap& value);

}  // namespace recordjson
}  // namespace orvel::delivery

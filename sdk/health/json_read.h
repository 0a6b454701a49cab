// Reading helpers for record members that sdk/json/decode.h does not cover:
// instants, optional instants, nested records and lists of records. They
// follow the same rules: an absent or null member leaves the zero value, a
// member of the wrong type fails with a sentence naming the member, what
// was found and what was wanted.
//
// Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "sdk/base/error.h"
#include "sdk/json/decode.h"
#include "sdk/json/raw.h"
#include "sdk/health/records.h"

namespace orvel::health::jsonread {

using json::KindWords;
using json::Mismatch;

using json::InMember;

// Splits a record's text. The JSON null reads as a record with no members,
// as it leaves every field of a record at zero.
Result<json::RawObject> SplitRecord(std::string_view raw);

// An instant in RFC 3339 text; null or absent gives the zero instant. The
// zero instant's own text, "0001-01-01T00:00:00Z", reads as the zero
// instant, and an instant outside what Instant holds (before 1678 or after
// 2261) is refused rather than wrapped around.
Result<Instant> DecodeInstant(std::string_view raw);

// The text an instant is written as: RFC 3339 in UTC with up to nine
// fractional digits, and "0001-01-01T00:00:00Z" for the zero instant.
std::string InstantText(Instant t);

// Appends InstantText as a JSON string.
void WriteInstant(std::string& out, Instant t);

Error MemberInstant(const json::RawObject& obj, std::string_view key, Instant& out);
// Null or absent leaves nothing; any instant, the zero one included, is kept.
Error MemberOptionalInstant(const json::RawObject& obj, std::string_view key, std::optional<Instant>& out);

// A record member: absent or null leaves `out` as it is; anything but an
// object fails; an object is read with `read` (Error read(const RawObject&, T&)).
template <class T, class Read>
Error MemberRecord(const json::RawObject& obj, std::string_view key, T& out, Read read) {
  auto raw = obj.Find(key);
  if (!raw || json::IsNullOrEmpty(*raw)) return Error();
  if (json::KindOf(*raw) != json::Kind::Object) return InMember(key, Mismatch(*raw, "an object"));
  auto split = json::RawObject::Split(*raw);
  if (!split) return InMember(key, split.error());
  if (Error err = read(*split, out)) return InMember(key, err);
  return Error();
}

// An optional record member: absent leaves `out`; null clears it; an
// object is read into a fresh record.
template <class T, class Read>
Error MemberOptionalRecord(const json::RawObject& obj, std::string_view key, std::optional<T>& out, Read read) {
  auto raw = obj.Find(key);
  if (!raw) return Error();
  if (json::IsNullOrEmpty(*raw)) {
    out.reset();
    return Error();
  }
  T value{};
  if (json::KindOf(*raw) != json::Kind::Object) return InMember(key, Mismatch(*raw, "an object"));
  auto split = json::RawObject::Split(*raw);
  if (!split) return InMember(key, split.error());
  if (Error err = read(*split, value)) return InMember(key, err);
  out = std::move(value);
  return Error();
}

// A list of records: absent or null leaves `out` empty; anything but an
// array fails; each element must be an object (null gives a zero record).
template <class T, class Read>
Error MemberRecords(const json::RawObject& obj, std::string_view key, std::vector<T>& out, Read read) {
  auto raw = obj.Find(key);
  if (!raw || json::IsNullOrEmpty(*raw)) return Error();
  if (json::KindOf(*raw) != json::Kind::Array) return InMember(key, Mismatch(*raw, "an array"));
  auto arr = json::RawArray::Split(*raw);
  if (!arr) return InMember(key, arr.error());
  std::vector<T> list;
  list.reserve(arr->elements().size());
  for (std::size_t i = 0; i < arr->elements().size(); ++i) {
    std::string_view element = arr->elements()[i];
    T value{};
    if (!json::IsNullOrEmpty(element)) {
      Error err;
      if (json::KindOf(element) != json::Kind::Object) {
        err = Mismatch(element, "an object");
      } else if (auto split = json::RawObject::Split(element); !split) {
        err = split.error();
      } else {
        err = read(*split, value);
      }
      if (err) {
        return InMember(key, Error::Wrap(fmt::format("json: the element {}: {}", i, err.text()), err));
      }
    }
    list.push_back(std::move(value));
  }
  out = std::move(list);
  return Error();
}

}  // namespace orvel::health::jsonread

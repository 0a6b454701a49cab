// The member readers of RecordReader that are not templates.
#include "sdk/json/record_reader.h"

#include <fmt/format.h>

namespace orvel::json {

namespace {

// Numbers in an any-valued map are doubles to whoever reads one.
void numbersToDoubles(Value& v) {
  switch (v.type()) {
    case Value::value_t::number_integer: v = static_cast<double>(v.get<std::int64_t>()); break;
    // A double holds whole numbers exactly only up to 2^53, so 9007199254740993 becomes
    // 9007199254740992 here.
    case Value::value_t::number_unsigned: v = static_cast<double>(v.get<std::uint64_t>()); break;
    case Value::value_t::array:
    case Value::value_t::object:
      // Iterating an object visits its values and leaves the names alone; the recursion goes as
      // deep as the value nests.
      for (auto& e : v) numbersToDoubles(e);
      break;
    default: break;
  }
}

}  // namespace

// The view returned points into the text obj_ holds. Absent, null and failed all give nullopt, so
// callers simply return and leave their field as it was; only err_ tells a failure apart.
std::optional<std::string_view> RecordReader::memberOf(std::string_view key, Kind kind, std::string_view what) {
  if (err_) return std::nullopt;
  auto raw = obj_.Find(key);
  if (!raw || IsNullOrEmpty(*raw)) return std::nullopt;
  if (KindOf(*raw) != kind) {
    take(Mismatch(*raw, what), key);
    return std::nullopt;
  }
  return *raw;
}

std::optional<RawObject> RecordReader::objectMember(std::string_view key) {
  auto raw = memberOf(key, Kind::Object, "an object");
  if (!raw) return std::nullopt;
  auto split = RawObject::Split(*raw);
  if (!split) {
    take(split.error(), key);
    return std::nullopt;
  }
  return std::move(*split);
}

std::optional<RawArray> RecordReader::arrayMember(std::string_view key) {
  auto raw = memberOf(key, Kind::Array, "an array");
  if (!raw) return std::nullopt;
  auto split = RawArray::Split(*raw);
  if (!split) {
    take(split.error(), key);
    return std::nullopt;
  }
  return std::move(*split);
}

void RecordReader::RawMap(std::string_view key, std::map<std::string, Raw>& out, Omit) {
  auto split = objectMember(key);
  if (!split) return;
  // Entries are merged: names already in `out` stay unless the member repeats them. Key and text
  // are copied because their views end with `split`, and a null entry is stored as the text
  // "null".
  for (const auto& m : split->members()) out[std::string(m.key)] = Raw(m.raw);
}

void RecordReader::RawList(std::string_view key, std::vector<Raw>& out, Omit) {
  auto split = arrayMember(key);
  if (!split) return;
  out.assign(split->elements().begin(), split->elements().end());
}

void RecordReader::IntMap(std::string_view key, std::map<std::string, std::int64_t>& out, Omit) {
  auto split = objectMember(key);
  if (!split) return;
  // Filled aside so that a bad entry leaves `out` untouched: with {"a":1,"b":"x"} the 1 is dropped
  // too.
  std::map<std::string, std::int64_t> map;
  for (const auto& m : split->members()) {
    auto n = DecodeInt64(m.raw);
    if (!n) {
      take(n.error(), key);
      return;
    }
    map[std::string(m.key)] = *n;
  }
  out = std::move(map);
}

void RecordReader::AnyValues(std::string_view key, AnyMap& out, Omit) {
  auto raw = memberOf(key, Kind::Object, "an object");
  if (!raw) return;
  auto value = Parse(*raw);
  if (!value) {
    take(value.error(), key);
    return;
  }
  AnyMap map;
  for (auto& [name, v] : value->items()) {
    numbersToDoubles(v);
    map.emplace(name, std::move(v));
  }
  out = std::move(map);
}

void RecordReader::WhenText(std::string_view key, std::string& out, Omit) {
  if (err_) return;
  auto raw = obj_.Find(key);
  if (!raw || IsNullOrEmpty(*raw)) return;
  // The kind is not checked beforehand as memberOf does; a value that is not a string is left to
  // DecodeString, whose error is kept under this key.
  auto text = DecodeString(*raw);
  if (!text) {
    take(text.error(), key);
    return;
  }
  if (!IsRfc3339(*text)) {
    take(Error::New(fmt::format("json: {} is not an instant in RFC 3339 form", *raw)), key);
    return;
  }
  out = std::move(*text);
}

Error RecordReader::InElement(std::size_t i, const Error& cause) {
  return Error::Wrap(fmt::format("json: the element {}", i), cause);
}

Result<RawObject> SplitRecord(std::string_view text) {
  // Split accepts only objects, so null is swapped for an object without members, in which Find
  // matches nothing. Empty text gets no such treatment and fails in Split.
  if (TrimBlanks(text) == "null") return RawObject::Split("{}");
  return RawObject::Split(text);
}

}  // namespace orvel::json

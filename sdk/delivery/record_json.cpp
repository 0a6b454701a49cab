// The member readers and writers shared by the delivery records.
#include "sdk/delivery/record_json.h"

#include <fmt/format.h>

#include "sdk/json/decode.h"
#include "sdk/json/instant.h"
#include "sdk/json/writer.h"

namespace orvel::delivery::recordjson {

namespace {


// Numbers in an any-valued map are doubles to whoever reads one, whatever
// digits they were written with.
void numbersToDoubles(json::Value& v) {
  // The walk rewrites the tree in place and recurses into arrays and objects, so {"a":[1,{"b":2}]}
  // ends with 1.0 and 2.0 at every depth. Integers beyond 2^53 lose precision: 9007199254740993
  // becomes 9007199254740992. Floats, text, booleans and null pass through unchanged.
  switch (v.type()) {
    case json::Value::value_t::number_integer: v = static_cast<double>(v.get<std::int64_t>()); break;
    case json::Value::value_t::number_unsigned: v = static_cast<double>(v.get<std::uint64_t>()); break;
    case json::Value::value_t::array:
    case json::Value::value_t::object:
      for (auto& e : v) numbersToDoubles(e);
      break;
    default: break;
  }
}

}  // namespace



Error memberIntMap(const json::RawObject& obj, std::string_view key, std::map<std::string, std::int64_t>& out) {
  auto raw = obj.Find(key);
  if (!raw) return Error();
  // Clearing waits until the member is known to exist: an absent member keeps what the caller had,
  // while null empties the map. A failure further down leaves the map cleared or partly filled, so
  // callers must not use it after an error.
  out.clear();
  if (json::IsNullOrEmpty(*raw)) return Error();
  if (json::KindOf(*raw) != json::Kind::Object) return memberFailure(key, kindMismatch(*raw, "an object"));
  auto entries = json::RawObject::Split(*raw);
  if (!entries) return memberFailure(key, entries.error());
  for (const auto& m : entries->members()) {
    auto n = json::DecodeInt64(m.raw);
    if (!n) return memberFailure(key, n.error());
    out[m.key] = *n;
  }
  return Error();
}

Error memberAnyMap(const json::RawObject& obj, std::string_view key, AnyMap& out) {
  auto raw = obj.Find(key);
  if (!raw) return Error();
  out.clear();
  if (json::IsNullOrEmpty(*raw)) return Error();
  if (json::KindOf(*raw) != json::Kind::Object) return memberFailure(key, kindMismatch(*raw, "an object"));
  auto value = json::Parse(*raw);
  if (!value) return memberFailure(key, value.error());
  // The parsed tree belongs to this call alone, which is why its values can be moved out. Each
  // value is converted before its move, since afterwards nothing is left here to convert.
  for (auto& [name, v] : value->items()) {
    numbersToDoubles(v);
    out.emplace(name, std::move(v));
  }
  return Error();
}

Error memberInstant(const json::RawObject& obj, std::string_view key, std::string& out) {
  auto raw = obj.Find(key);
  // Unlike the map readers above, null does not clear the field; text already in it stays.
  if (!raw || json::IsNullOrEmpty(*raw)) return Error();
  auto text = json::DecodeString(*raw);
  if (!text) return memberFailure(key, text.error());
  // The check runs on the decoded text, but the message shows the raw JSON. The field is assigned
  // only once the check has passed, so a refused instant leaves the old text in place.
  if (!json::IsRfc3339(*text)) {
    return memberFailure(key, Error::New(fmt::format("json: {} is not an instant in RFC 3339 form", *raw)));
  }
  out = std::move(*text);
  return Error();
}

void writeAnyMap(json::RecordWriter& w, std::string_view key, const AnyMap& value) {
  // Returning before the member is opened on the writer is what keeps the key itself out of the
  // output.
  if (value.empty()) return;
  json::RecordWriter entries(w.member(key));
  // The map iterates in key order, so members are written sorted by name, whatever order they were
  // inserted in.
  for (const auto& [name, v] : value) json::WriteTo(entries.member(name), v, json::Numbers::AsDoubles);
  entries.Close();
}

}  // namespace orvel::delivery::recordjson

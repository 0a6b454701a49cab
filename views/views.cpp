// Decoding and encoding of the first-view records.
#include "views/views.h"

#include <functional>

#include <fmt/format.h>

#include "sdk/health/json_read.h"
#include "sdk/json/decode.h"
#include "sdk/json/writer.h"

namespace orvel::views {

namespace {

using health::jsonread::InMember;
using health::jsonread::MemberInstant;
using health::jsonread::Mismatch;
using health::jsonread::WriteInstant;

Error shapeError(const Error& cause) {
  return Error::Wrap(fmt::format("views: value does not fit its shape: {}", cause.text()), cause);
}

// The version rule first, then the whole record: a record of another
// version is refused by its version alone, whatever else it holds.
Error decode(std::string_view bytes, const std::function<Error(const json::RawObject&)>& read) {
  const Error unknownVersion =
      Error::New(fmt::format("views: unknown value version: this reader reads {}", Version));
  if (json::TrimBlanks(bytes) == "null") return unknownVersion;
  auto obj = json::RawObject::Split(bytes);
  if (!obj) return shapeError(obj.error());
  auto v = obj->Find("v");
  if (!v || json::IsNullOrEmpty(*v)) return unknownVersion;
  auto version = json::DecodeInt64(*v);
  if (!version) return shapeError(InMember("v", version.error()));
  if (*version != Version) return unknownVersion;
  if (Error err = read(*obj)) return shapeError(err);
  return Error();
}

// The first failure of a record's member reads.
template <class... Errs>
Error firstOf(Errs... errs) {
  Error first;
  ((first = first ? first : errs), ...);
  return first;
}

Error readValues(const json::RawObject& obj, std::map<std::string, json::Raw>& out) {
  auto raw = obj.Find("values");
  if (!raw || json::IsNullOrEmpty(*raw)) return Error();
  if (json::KindOf(*raw) != json::Kind::Object) return InMember("values", Mismatch(*raw, "an object"));
  auto split = json::RawObject::Split(*raw);
  if (!split) return InMember("values", split.error());
  // A key that repeats takes its last value, as a JSON map read does.
  for (const auto& m : split->members()) out[m.key] = json::Raw(m.raw);
  return Error();
}

void writeRawValue(std::string& out, const json::Raw& raw) { out += raw.empty() ? "null" : raw; }

}  // namespace

Result<Answer> DecodeAnswer(std::string_view bytes) {
  Answer a;
  Error err = decode(bytes, [&a](const json::RawObject& obj) {
    return firstOf(json::Member(obj, "v", a.V), json::Member(obj, "owner", a.Owner),
                   json::Member(obj, "state", a.State), json::Member(obj, "revision", a.Revision),
                   MemberInstant(obj, "created", a.Created), readValues(obj, a.Values),
                   json::Member(obj, "next", a.Next), MemberInstant(obj, "at", a.At));
  });
  if (err) return Fail(err);
  return a;
}

Result<Event> DecodeEvent(std::string_view bytes) {
  Event e;
  Error err = decode(bytes, [&e](const json::RawObject& obj) {
    return firstOf(json::Member(obj, "v", e.V), json::Member(obj, "owner", e.Owner),
                   json::Member(obj, "state", e.State), json::Member(obj, "key", e.Key),
                   json::Member(obj, "revision", e.Revision), MemberInstant(obj, "created", e.Created),
                   json::Member(obj, "deleted", e.Deleted), json::MemberRaw(obj, "value", e.Value),
                   json::Member(obj, "gap", e.Gap));
  });
  if (err) return Fail(err);
  if (e.State.empty() || e.Key.empty() || e.Revision == 0) {
    return Fail(Error::New("views: an event names no state, key or revision"));
  }
  return e;
}

std::string EncodeAnswer(const Answer& a) {
  std::string out = "{";
  bool first = true;
  json::WriteKey(out, "v", first);
  out += std::to_string(a.V);
  json::WriteKey(out, "owner", first);
  json::WriteString(out, a.Owner);
  json::WriteKey(out, "state", first);
  json::WriteString(out, a.State);
  json::WriteKey(out, "revision", first);
  out += std::to_string(a.Revision);
  json::WriteKey(out, "created", first);
  WriteInstant(out, a.Created);
  json::WriteKey(out, "values", first);
  out += "{";
  bool firstValue = true;
  for (const auto& [key, raw] : a.Values) {
    json::WriteKey(out, key, firstValue);
    writeRawValue(out, raw);
  }
  out += "}";
  if (!a.Next.empty()) {
    json::WriteKey(out, "next", first);
    json::WriteString(out, a.Next);
  }
  json::WriteKey(out, "at", first);
  WriteInstant(out, a.At);
  out += "}";
  return out;
}

std::string EncodeEvent(const Event& e) {
  std::string out = "{";
  bool first = true;
  json::WriteKey(out, "v", first);
  out += std::to_string(e.V);
  json::WriteKey(out, "owner", first);
  json::WriteString(out, e.Owner);
  json::WriteKey(out, "state", first);
  json::WriteString(out, e.State);
  json::WriteKey(out, "key", first);
  json::WriteString(out, e.Key);
  json::WriteKey(out, "revision", first);
  out += std::to_string(e.Revision);
  json::WriteKey(out, "created", first);
  WriteInstant(out, e.Created);
  if (e.Deleted) {
    json::WriteKey(out, "deleted", first);
    out += "true";
  }
  if (!e.Value.empty()) {
    json::WriteKey(out, "value", first);
    out += e.Value;
  }
  if (e.Gap) {
    json::WriteKey(out, "gap", first);
    out += "true";
  }
  out += "}";
  return out;
}

std::string EncodeStatus(const Status& s) {
  std::string out = "{";
  bool first = true;
  auto text = [&](std::string_view key, const std::string& value) {
    json::WriteKey(out, key, first);
    json::WriteString(out, value);
  };
  auto number = [&](std::string_view key, auto value) {
    json::WriteKey(out, key, first);
    out += std::to_string(value);
  };
  auto instant = [&](std::string_view key, Instant t) {
    if (t == Instant{}) return;
    json::WriteKey(out, key, first);
    WriteInstant(out, t);
  };
  text("owner", s.Owner);
  text("tool", s.Tool);
  text("state", s.State);
  number("revision", s.Revision);
  instant("created", s.Created);
  number("keys", s.Keys);
  instant("asked", s.Asked);
  instant("answered", s.Answered);
  number("asks", s.Asks);
  number("by-hand", s.ByHand);
  json::WriteKey(out, "raised", first);
  out += s.Raised ? "true" : "false";
  if (!s.Why.empty()) text("why", s.Why);
  if (!s.Error.empty()) text("error", s.Error);
  out += "}";
  return out;
}

}  // namespace orvel::views

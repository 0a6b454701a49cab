// The member readers and writers shared by the delivery records.
#include "sdk/delivery/record_json.h"

#include <chrono>

#include <fmt/format.h>
#include <re2/re2.h>

#include "sdk/json/decode.h"
#include "sdk/json/writer.h"

namespace orvel::delivery::recordjson {

namespace {


// Numbers in an any-valued map are doubles to whoever reads one, whatever
// digits they were written with.
void numbersToDoubles(json::Value& v) {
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

bool isRfc3339(std::string_view s) {
  static const RE2 form(R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.\d+)?(?:Z|[+-](\d{2}):(\d{2})))");
  int year = 0;
  unsigned month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  std::string zoneHour, zoneMinute;
  if (!RE2::FullMatch(s, form, &year, &month, &day, &hour, &minute, &second, &zoneHour, &zoneMinute)) return false;
  std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return false;
  if (!zoneHour.empty() && (std::stoi(zoneHour) > 23 || std::stoi(zoneMinute) > 59)) return false;
  return true;
}

}  // namespace



Error memberIntMap(const json::RawObject& obj, std::string_view key, std::map<std::string, std::int64_t>& out) {
  auto raw = obj.Find(key);
  if (!raw) return Error();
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
  for (auto& [name, v] : value->items()) {
    numbersToDoubles(v);
    out.emplace(name, std::move(v));
  }
  return Error();
}

Error memberInstant(const json::RawObject& obj, std::string_view key, std::string& out) {
  auto raw = obj.Find(key);
  if (!raw || json::IsNullOrEmpty(*raw)) return Error();
  auto text = json::DecodeString(*raw);
  if (!text) return memberFailure(key, text.error());
  if (!isRfc3339(*text)) {
    return memberFailure(key, Error::New(fmt::format("json: {} is not an instant in RFC 3339 form", *raw)));
  }
  out = std::move(*text);
  return Error();
}

ObjectWriter::ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }

void ObjectWriter::close() { out_ += '}'; }

std::string& ObjectWriter::member(std::string_view key) {
  json::WriteKey(out_, key, first_);
  return out_;
}

void ObjectWriter::text(std::string_view key, std::string_view value) { json::WriteString(member(key), value); }

void ObjectWriter::textUnlessEmpty(std::string_view key, std::string_view value) {
  if (!value.empty()) text(key, value);
}

void ObjectWriter::integer(std::string_view key, std::int64_t value) { member(key) += std::to_string(value); }

void ObjectWriter::integerUnlessZero(std::string_view key, std::int64_t value) {
  if (value != 0) integer(key, value);
}

void ObjectWriter::unsignedInteger(std::string_view key, std::uint64_t value) { member(key) += std::to_string(value); }

void ObjectWriter::truthUnlessFalse(std::string_view key, bool value) {
  if (value) member(key) += "true";
}

void ObjectWriter::textsUnlessEmpty(std::string_view key, const std::vector<std::string>& value) {
  if (value.empty()) return;
  std::string& o = member(key);
  o += '[';
  for (size_t i = 0; i < value.size(); ++i) {
    if (i > 0) o += ',';
    json::WriteString(o, value[i]);
  }
  o += ']';
}

void ObjectWriter::textMapUnlessEmpty(std::string_view key, const std::map<std::string, std::string>& value) {
  if (value.empty()) return;
  ObjectWriter entries(member(key));
  for (const auto& [name, v] : value) entries.text(name, v);
  entries.close();
}

void ObjectWriter::intMapUnlessEmpty(std::string_view key, const std::map<std::string, std::int64_t>& value) {
  if (value.empty()) return;
  ObjectWriter entries(member(key));
  for (const auto& [name, v] : value) entries.integer(name, v);
  entries.close();
}

void ObjectWriter::anyMapUnlessEmpty(std::string_view key, const AnyMap& value) {
  if (value.empty()) return;
  ObjectWriter entries(member(key));
  for (const auto& [name, v] : value) json::WriteTo(entries.member(name), v, json::Numbers::AsDoubles);
  entries.close();
}

}  // namespace orvel::delivery::recordjson

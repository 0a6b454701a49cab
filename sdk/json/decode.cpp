// Typed decoding of raw member texts. Scalars are read with simdjson's
// on-demand reader from the member's own text, which is already validated.
#include "sdk/json/decode.h"

#include <array>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>
#include <simdjson.h>

namespace orvel::json {

namespace {

// Runs `read` on a padded copy of one scalar's text.
template <class T, class Read>
Result<T> ReadScalar(std::string_view raw, std::string_view wanted, Read read) {
  simdjson::padded_string padded(raw);
  thread_local simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  if (parser.iterate(padded).get(doc)) return Fail(Mismatch(raw, wanted));
  T value{};
  auto code = read(doc, value);
  if (code == simdjson::NUMBER_OUT_OF_RANGE) {
    return Fail(Error::New(fmt::format("json: the number {} does not fit {}", raw, wanted)));
  }
  if (code != simdjson::SUCCESS) return Fail(Mismatch(raw, wanted));
  return value;
}

// An integer read from the text itself. simdjson reads a number that stands
// alone with 21 digits or more wrongly (it drops a digit when the first
// twenty fit 64 bits), so integers never go through it. Anything but a JSON
// integer that fits T is refused: fractions, exponents, leading zeros, a
// sign on an unsigned integer, and what lies out of range.
template <class T>
Result<T> readInteger(std::string_view raw, std::string_view wanted) {
  const std::string_view digits = raw.starts_with('-') ? raw.substr(1) : raw;
  if (digits.size() > 1 && digits.front() == '0') return Fail(Mismatch(raw, wanted));
  T value{};
  const char* end = raw.data() + raw.size();
  auto [stop, code] = std::from_chars(raw.data(), end, value);
  if (code != std::errc() || stop != end) return Fail(Mismatch(raw, wanted));
  return value;
}

template <class T, class Decode>
Error MemberAs(const RawObject& obj, std::string_view key, T& out, Decode decode) {
  auto raw = obj.Find(key);
  if (!raw || IsNullOrEmpty(*raw)) return Error();
  auto got = decode(*raw);
  if (!got) return InMember(key, got.error());
  out = std::move(*got);
  return Error();
}

}  // namespace

std::string_view KindWords(std::string_view raw) {
  switch (KindOf(raw)) {
    case Kind::Null: return "null";
    case Kind::Bool: return "a boolean";
    case Kind::Number: return "a number";
    case Kind::String: return "a text";
    case Kind::Array: return "an array";
    case Kind::Object: return "an object";
    case Kind::Absent: return "nothing";
  }
  return "a value";
}

Error InMember(std::string_view key, const Error& cause) {
  return Error::Wrap(fmt::format("json: the member \"{}\"", key), cause);
}

Error Mismatch(std::string_view raw, std::string_view wanted) {
  return Error::New(fmt::format("json: {} is not {}", KindWords(raw), wanted));
}

namespace {

// What each byte means inside a string's quotes: nothing for plain ASCII,
// kEnds for a byte a plain string never holds, kWide for a byte of a
// longer character.
constexpr std::uint8_t kEnds = 1, kWide = 2;
constexpr auto kStringByte = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[static_cast<size_t>(c)] = kEnds;
  table['"'] = table['\\'] = kEnds;
  for (int c = 0x80; c < 0x100; ++c) table[static_cast<size_t>(c)] = kWide;
  return table;
}();

}  // namespace

std::optional<std::string_view> PlainString(std::string_view raw) {
  raw = TrimBlanks(raw);
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::nullopt;
  const std::string_view inner = raw.substr(1, raw.size() - 2);
  std::uint8_t seen = 0;
  for (char c : inner) seen |= kStringByte[static_cast<unsigned char>(c)];
  if ((seen & kEnds) != 0) return std::nullopt;
  if ((seen & kWide) != 0 && !simdjson::validate_utf8(inner.data(), inner.size())) return std::nullopt;
  return inner;
}

Result<std::string> DecodeString(std::string_view raw) {
  raw = TrimBlanks(raw);
  if (IsNullOrEmpty(raw)) return std::string();
  if (KindOf(raw) != Kind::String) return Fail(Mismatch(raw, "a text"));
  if (auto plain = PlainString(raw)) return std::string(*plain);
  return ReadScalar<std::string>(raw, "a text", [](auto& doc, std::string& v) {
    std::string_view s;
    auto code = doc.get_string().get(s);
    if (!code) v.assign(s);
    return code;
  });
}

Result<bool> DecodeBool(std::string_view raw) {
  raw = TrimBlanks(raw);
  if (IsNullOrEmpty(raw)) return false;
  if (raw == "true") return true;
  if (raw == "false") return false;
  return Fail(Mismatch(raw, "a boolean"));
}

Result<std::int64_t> DecodeInt64(std::string_view raw) {
  raw = TrimBlanks(raw);
  if (IsNullOrEmpty(raw)) return std::int64_t{0};
  if (KindOf(raw) != Kind::Number) return Fail(Mismatch(raw, "an integer"));
  return readInteger<std::int64_t>(raw, "an integer");
}

Result<std::uint64_t> DecodeUint64(std::string_view raw) {
  raw = TrimBlanks(raw);
  if (IsNullOrEmpty(raw)) return std::uint64_t{0};
  if (KindOf(raw) != Kind::Number) return Fail(Mismatch(raw, "an unsigned integer"));
  return readInteger<std::uint64_t>(raw, "an unsigned integer");
}

Result<double> DecodeDouble(std::string_view raw) {
  raw = TrimBlanks(raw);
  if (IsNullOrEmpty(raw)) return 0.0;
  if (KindOf(raw) != Kind::Number) return Fail(Mismatch(raw, "a number"));
  return ReadScalar<double>(raw, "a number", [](auto& doc, double& v) { return doc.get_double().get(v); });
}

Result<std::vector<std::string>> DecodeStrings(std::string_view raw) {
  std::vector<std::string> out;
  if (IsNullOrEmpty(raw)) return out;
  if (KindOf(raw) != Kind::Array) return Fail(Mismatch(raw, "an array of texts"));
  auto arr = RawArray::Split(raw);
  if (!arr) return Fail(arr.error());
  for (auto e : arr->elements()) {
    auto s = DecodeString(e);
    if (!s) return Fail(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

Result<std::map<std::string, std::string>> DecodeStringMap(std::string_view raw) {
  std::map<std::string, std::string> out;
  if (IsNullOrEmpty(raw)) return out;
  if (KindOf(raw) != Kind::Object) return Fail(Mismatch(raw, "an object of texts"));
  auto obj = RawObject::Split(raw);
  if (!obj) return Fail(obj.error());
  for (const auto& m : obj->members()) {
    auto s = DecodeString(m.raw);
    if (!s) return Fail(s.error());
    out[std::string(m.key)] = std::move(*s);
  }
  return out;
}

Error Member(const RawObject& obj, std::string_view key, std::string& out) {
  // Most texts need no unescaping: copied once, straight from the line.
  if (auto raw = obj.Find(key)) {
    if (auto plain = PlainString(*raw)) {
      out.assign(*plain);
      return Error();
    }
  }
  return MemberAs(obj, key, out, DecodeString);
}
Error Member(const RawObject& obj, std::string_view key, bool& out) { return MemberAs(obj, key, out, DecodeBool); }
Error Member(const RawObject& obj, std::string_view key, std::int64_t& out) {
  return MemberAs(obj, key, out, DecodeInt64);
}
Error Member(const RawObject& obj, std::string_view key, std::uint64_t& out) {
  return MemberAs(obj, key, out, DecodeUint64);
}
Error Member(const RawObject& obj, std::string_view key, double& out) { return MemberAs(obj, key, out, DecodeDouble); }
Error Member(const RawObject& obj, std::string_view key, std::vector<std::string>& out) {
  return MemberAs(obj, key, out, DecodeStrings);
}
Error Member(const RawObject& obj, std::string_view key, std::map<std::string, std::string>& out) {
  return MemberAs(obj, key, out, DecodeStringMap);
}
Error MemberRaw(const RawObject& obj, std::string_view key, Raw& out) {
  auto raw = obj.Find(key);
  if (raw) out.assign(*raw);
  return Error();
}

}  // namespace orvel::json

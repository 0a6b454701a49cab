// json::Parse: nlohmann-json does the parsing; this file adapts its
// exceptions to Error values and Go's tolerance of invalid UTF-8.
#include "sdk/json/value.h"

#include "sdk/json/raw.h"

#include <charconv>
#include <cstring>
#include <optional>

#include <simdjson.h>

namespace orvel::json {

Result<Value> Parse(std::string_view text) {
  try {
    if (simdjson::validate_utf8(text.data(), text.size())) return Value::parse(text);
    return Value::parse(ReplaceInvalidUtf8(text));
  } catch (const Value::exception& e) {
    return Fail(Error::New(std::string("json: ") + e.what()));
  }
}

namespace {

// Whether `s` is one JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isNumber(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// Whether a JSON number's text is beyond what a double holds. The parse of
// a double tells only that the number is out of range, which an underflow
// (1e-400, read as 0) is as well; the place of the first significant digit
// tells the two apart.
bool beyondDouble(std::string_view number) {
  double d = 0;
  const char* end = number.data() + number.size();
  if (std::from_chars(number.data(), end, d).ec != std::errc::result_out_of_range) return false;
  std::string_view digits = number;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  const std::size_t e = digits.find_first_of("eE");
  std::string_view mantissa = digits.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view ex = digits.substr(e + 1);
    if (!ex.empty() && ex.front() == '+') ex.remove_prefix(1);
    auto [stop, code] = std::from_chars(ex.data(), ex.data() + ex.size(), exponent);
    // An exponent beyond a 64-bit integer goes its sign's way.
    if (code == std::errc::result_out_of_range) return !ex.starts_with('-');
    if (code != std::errc()) return false;
  }
  const std::size_t point = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, point);
  const std::size_t lead = whole.find_first_not_of('0');
  // The power of ten of the first significant digit.
  long long place = 0;
  if (lead != std::string_view::npos) {
    place = static_cast<long long>(whole.size() - lead) - 1;
  } else {
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
    const std::size_t first = fraction.find_first_not_of('0');
    if (first == std::string_view::npos) return false;  // zero
    place = -static_cast<long long>(first) - 1;
  }
  // Out of range either way: beyond a double when the number's power of
  // ten is above nothing, too near zero otherwise.
  return exponent > -place;
}

// `text` with every number beyond a double written as a string of its own
// text; nothing when it holds none.
std::optional<std::string> quoteHuge(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  bool any = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || std::strchr(".eE+-", text[j]) != nullptr)) ++j;
    const std::string_view number = text.substr(i, j - i);
    if (isNumber(number) && beyondDouble(number)) {
      out.append(text.substr(copied, i - copied));
      out += '"';
      out.append(number);
      out += '"';
      copied = j;
      any = true;
    }
    i = j;
  }
  if (!any) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace

Result<Value> ParseHugeAsText(std::string_view text) {
  auto parsed = Parse(text);
  if (parsed) return parsed;
  if (auto quoted = quoteHuge(text)) {
    if (auto again = Parse(*quoted)) return again;
  }
  return parsed;
}

std::string_view TypeName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "boolean";
    case Value::value_t::string: return "string";
    case Value::value_t::array: return "array";
    case Value::value_t::object: return "object";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return "number";
    default: return "value";
  }
}

}  // namespace orvel::json

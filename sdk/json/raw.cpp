// Splitting object and array texts into raw member texts. simdjson's DOM
// parser validates the whole text (its on-demand reader alone would skip
// unread members unchecked); its on-demand reader then yields each member's
// exact bytes.
#include "sdk/json/raw.h"

#include "sdk/base/runes.h"

#include <nlohmann/json.hpp>
#include <simdjson.h>

namespace orvel::json {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A padded copy of the text for simdjson, shared by the views into it.
// Invalid UTF-8 is replaced first, since simdjson refuses what Go reads.
std::shared_ptr<const std::string> PaddedCopy(std::string_view text) {
  auto s = std::make_shared<std::string>();
  if (simdjson::validate_utf8(text.data(), text.size())) {
    s->reserve(text.size() + simdjson::SIMDJSON_PADDING);
    s->assign(text);
  } else {
    *s = ReplaceInvalidUtf8(text);
    s->reserve(s->size() + simdjson::SIMDJSON_PADDING);
  }
  return s;
}

simdjson::padded_string_view PaddedView(const std::string& s) {
  return simdjson::padded_string_view(s.data(), s.size(), s.capacity());
}

Error DecodeFailure(simdjson::error_code code) {
  return Error::New(std::string("json: ") + simdjson::error_message(code));
}

// Validates the whole text with the DOM parser (one per thread: parsers are
// not shared between threads). The DOM parser also refuses integers that fit
// no 64-bit integer; those are numbers all the same (a reader skips them in
// members it does not read, or reads them as doubles), so a number refusal
// is checked again by nlohmann-json, which takes them as doubles.
Error Validate(const std::string& s) {
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element root;
  auto code = parser.parse(s.data(), s.size(), false).get(root);
  if (code == simdjson::SUCCESS) return Error();
  if ((code == simdjson::NUMBER_ERROR || code == simdjson::NUMBER_OUT_OF_RANGE) &&
      nlohmann::json::accept(s)) {
    return Error();
  }
  return DecodeFailure(code);
}

// The exact text of one on-demand value, blanks trimmed.
simdjson::error_code RawOf(simdjson::ondemand::value v, std::string_view& out) {
  simdjson::ondemand::json_type type;
  if (auto code = v.type().get(type)) return code;
  if (type == simdjson::ondemand::json_type::object) {
    simdjson::ondemand::object o;
    if (auto code = v.get_object().get(o)) return code;
    if (auto code = o.raw_json().get(out)) return code;
  } else if (type == simdjson::ondemand::json_type::array) {
    simdjson::ondemand::array a;
    if (auto code = v.get_array().get(a)) return code;
    if (auto code = a.raw_json().get(out)) return code;
  } else {
    out = v.raw_json_token();
  }
  out = TrimBlanks(out);
  return simdjson::SUCCESS;
}

}  // namespace

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string ReplaceInvalidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    if (r.code == U'\uFFFD' && r.width == 1) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(s.substr(0, r.width));
    }
    s.remove_prefix(r.width);
  }
  return out;
}

bool IsNullOrEmpty(std::string_view raw) {
  raw = TrimBlanks(raw);
  return raw.empty() || raw == "null";
}

Result<RawObject> RawObject::Split(std::string_view text) {
  text = TrimBlanks(text);
  if (text.empty() || text.front() != '{') {
    return Fail(Error::New(text.empty() ? "json: no value" : "json: the value is not an object"));
  }
  RawObject obj;
  obj.text_ = PaddedCopy(text);
  if (Error err = Validate(*obj.text_)) return Fail(err);
  thread_local simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  if (auto code = parser.iterate(PaddedView(*obj.text_)).get(doc)) return Fail(DecodeFailure(code));
  simdjson::ondemand::object o;
  if (auto code = doc.get_object().get(o)) return Fail(DecodeFailure(code));
  for (auto field : o) {
    Member m;
    std::string_view key;
    if (auto code = field.unescaped_key().get(key)) return Fail(DecodeFailure(code));
    m.key.assign(key);
    simdjson::ondemand::value v;
    if (auto code = field.value().get(v)) return Fail(DecodeFailure(code));
    if (auto code = RawOf(v, m.raw)) return Fail(DecodeFailure(code));
    obj.members_.push_back(std::move(m));
  }
  return obj;
}

std::optional<std::string_view> RawObject::Find(std::string_view key) const {
  // Among repeated names the last wins, as when a decoder overwrites a field.
  const Member* folded = nullptr;
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->key == key) return it->raw;
    if (folded == nullptr && EqualFoldAscii(it->key, key)) folded = &*it;
  }
  if (folded != nullptr) return folded->raw;
  return std::nullopt;
}

Result<RawArray> RawArray::Split(std::string_view text) {
  text = TrimBlanks(text);
  if (text.empty() || text.front() != '[') {
    return Fail(Error::New(text.empty() ? "json: no value" : "json: the value is not an array"));
  }
  RawArray arr;
  arr.text_ = PaddedCopy(text);
  if (Error err = Validate(*arr.text_)) return Fail(err);
  thread_local simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  if (auto code = parser.iterate(PaddedView(*arr.text_)).get(doc)) return Fail(DecodeFailure(code));
  simdjson::ondemand::array a;
  if (auto code = doc.get_array().get(a)) return Fail(DecodeFailure(code));
  for (auto element : a) {
    simdjson::ondemand::value v;
    if (auto code = element.get(v)) return Fail(DecodeFailure(code));
    std::string_view raw;
    if (auto code = RawOf(v, raw)) return Fail(DecodeFailure(code));
    arr.elements_.push_back(raw);
  }
  return arr;
}

Kind KindOf(std::string_view raw) {
  raw = TrimBlanks(raw);
  if (raw.empty()) return Kind::Absent;
  switch (raw.front()) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default: return Kind::Number;
  }
}

}  // namespace orvel::json

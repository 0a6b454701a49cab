// Splitting object and array texts into raw member texts. simdjson's DOM
// parser validates the whole text (its on-demand reader alone would skip
// unread members unchecked); its on-demand reader then yields each member's
// exact bytes.
#include "sdk/json/raw.h"

#include "sdk/base/runes.h"

#include <functional>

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

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the escape "\uXXXX" at `at`, or -1.
int EscapedUnit(std::string_view s, size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  int unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    int d = HexDigit(s[i]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

bool IsHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Rewrites every escape of a surrogate that is not half of a pair as
// "\uFFFD", in place (the same length, so offsets keep), as Go's decoder
// reads it; simdjson would refuse the whole text. True when any was.
bool ReplaceLoneSurrogates(std::string& s) {
  bool replaced = false;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '\\') {
      ++i;
      continue;
    }
    int unit = EscapedUnit(s, i);
    if (unit < 0) {
      i += 2;  // another escape, or a malformed one the validation refuses
      continue;
    }
    if (IsHighSurrogate(unit) && IsLowSurrogate(EscapedUnit(s, i + 6))) {
      i += 12;
      continue;
    }
    if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      s.replace(i + 2, 4, "FFFD");
      replaced = true;
    }
    i += 6;
  }
  return replaced;
}

// The text for simdjson and, when it differs only in lone surrogates, the
// text as it came (with invalid UTF-8 replaced in both, since simdjson
// refuses what Go reads).
struct Copies {
  std::shared_ptr<const std::string> text;    // padded for simdjson
  std::shared_ptr<const std::string> source;  // null when the same as text
};

Copies PaddedCopy(std::string_view in) {
  auto s = std::make_shared<std::string>();
  if (simdjson::validate_utf8(in.data(), in.size())) {
    s->reserve(in.size() + simdjson::SIMDJSON_PADDING);
    s->assign(in);
  } else {
    *s = ReplaceInvalidUtf8(in);
    s->reserve(s->size() + simdjson::SIMDJSON_PADDING);
  }
  Copies out;
  if (s->find("\\u") != std::string::npos) {
    auto source = std::make_shared<std::string>(*s);
    if (ReplaceLoneSurrogates(*s)) out.source = std::move(source);
  }
  out.text = std::move(s);
  return out;
}

// Whether `t` is a number as JSON writes it:
// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsNumberText(std::string_view t) {
  size_t i = 0;
  auto digits = [&] {
    size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i - from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == t.size();
}

// `s` with every well-formed number outside strings written as 0, so that
// the validation checks the rest of the text whatever the numbers' sizes.
std::string NumbersAsZero(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool inString = false;
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (inString) {
      out += c;
      if (c == '\\' && i + 1 < s.size()) {
        out += s[i + 1];
        i += 2;
        continue;
      }
      if (c == '"') inString = false;
      ++i;
      continue;
    }
    if (c == '"') inString = true;
    if (c == '-' || (c >= '0' && c <= '9')) {
      size_t end = i;
      while (end < s.size() && (s[end] == '-' || s[end] == '+' || s[end] == '.' || s[end] == 'e' || s[end] == 'E' ||
                                (s[end] >= '0' && s[end] <= '9'))) {
        ++end;
      }
      std::string_view token = s.substr(i, end - i);
      if (IsNumberText(token)) {
        out += '0';
      } else {
        out.append(token);
      }
      i = end;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

simdjson::padded_string_view PaddedView(const std::string& s) {
  return simdjson::padded_string_view(s.data(), s.size(), s.capacity());
}

Error DecodeFailure(simdjson::error_code code) {
  return Error::New(std::string("json: ") + simdjson::error_message(code));
}

// Validates the whole text with the DOM parser (one per thread: parsers are
// not shared between threads). The DOM parser also refuses numbers that fit
// no 64-bit integer or no double; those are valid JSON all the same (a
// reader skips them in members it does not read, and one that reads them
// fails on that member alone), so after a number refusal the text is
// checked again with its numbers written as 0.
Error Validate(const std::string& s) {
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element root;
  auto code = parser.parse(s.data(), s.size(), false).get(root);
  if (code == simdjson::SUCCESS) return Error();
  if (code == simdjson::NUMBER_ERROR || code == simdjson::NUMBER_OUT_OF_RANGE) {
    std::string zeroed = NumbersAsZero(s);
    if (parser.parse(zeroed.data(), zeroed.size(), true).get(root) == simdjson::SUCCESS) return Error();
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
  Copies copies = PaddedCopy(text);
  obj.text_ = std::move(copies.text);
  obj.source_ = std::move(copies.source);
  if (Error err = Validate(*obj.text_)) return Fail(err);
  if (Error err = obj.splitMembers(PaddedView(*obj.text_))) return Fail(err);
  return obj;
}

Result<RawObject> RawObject::SplitMember(std::string_view member) const {
  member = TrimBlanks(member);
  const char* begin = text_ ? text_->data() : nullptr;
  const bool inside = begin != nullptr && !std::less<const char*>()(member.data(), begin) &&
                      !std::less<const char*>()(begin + text_->size(), member.data() + member.size());
  // Only a member of this object's text is known to be valid already.
  if (!inside || member.empty()) return Split(member);
  if (member.front() != '{') return Fail(Error::New("json: the value is not an object"));
  RawObject obj;
  obj.text_ = text_;
  obj.source_ = source_;
  // The rest of the text and its padding pad the member.
  const size_t offset = static_cast<size_t>(member.data() - begin);
  simdjson::padded_string_view view(member.data(), member.size(), text_->capacity() - offset);
  if (Error err = obj.splitMembers(view)) return Fail(err);
  return obj;
}

Error RawObject::splitMembers(simdjson::padded_string_view text) {
  thread_local simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  if (auto code = parser.iterate(text).get(doc)) return DecodeFailure(code);
  simdjson::ondemand::object o;
  if (auto code = doc.get_object().get(o)) return DecodeFailure(code);
  for (auto field : o) {
    Member m;
    std::string_view key;
    if (auto code = field.unescaped_key().get(key)) return DecodeFailure(code);
    m.key.assign(key);
    simdjson::ondemand::value v;
    if (auto code = field.value().get(v)) return DecodeFailure(code);
    if (auto code = RawOf(v, m.raw)) return DecodeFailure(code);
    members_.push_back(std::move(m));
  }
  return Error();
}

std::optional<std::string_view> RawObject::FindExact(std::string_view key) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->key == key) return it->raw;
  }
  return std::nullopt;
}

std::string_view RawObject::Exact(std::string_view raw) const {
  if (!source_ || !text_) return raw;
  const char* begin = text_->data();
  const char* end = begin + text_->size();
  if (std::less<const char*>()(raw.data(), begin) || std::less<const char*>()(end, raw.data() + raw.size())) return raw;
  return std::string_view(*source_).substr(static_cast<size_t>(raw.data() - begin), raw.size());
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
  arr.text_ = PaddedCopy(text).text;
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

// Fuzz target of the JSON reader and writer: any text read as a value is
// written and read again to the same value and the same text; the raw
// splitter accepts what the value reader accepts and hands back members that
// read alone; on a text of one value, the member decoders' results write and
// read back unchanged, and integers are read as they stand; the reading of
// tool arguments differs from the value reader only where a number no
// double holds is read as its text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "sdk/json/decode.h"
#include "sdk/json/raw.h"
#include "sdk/json/value.h"
#include "sdk/json/writer.h"

using namespace orvel;
using fuzz::Require;

namespace {

void ValueRoundTrip(std::string_view text) {
  auto v = json::Parse(text);
  if (!v) return;
  std::string once = json::Write(*v);
  auto again = json::Parse(once);
  Require(again.has_value(), "a written value reads again", once);
  Require(*again == *v, "a written value reads back equal", json::Write(*again), once);
  Require(json::Write(*again) == once, "writing is stable", json::Write(*again), once);
}

// Whether the value reader takes `text`. A split takes numbers that no double
// holds (they are JSON; reading one as a number fails later) and lone
// surrogate escapes (a string reads them as U+FFFD), where the value reader
// refuses them: those refusals are the only differences allowed.
bool ParsesOrOverflows(std::string_view text) {
  auto parsed = json::Parse(text);
  if (parsed) return true;
  const std::string& why = parsed.error().text();
  return why.find("number overflow") != std::string::npos || why.find("invalid string: surrogate") != std::string::npos;
}

// The reading of tool arguments differs from Parse only on a text Parse
// refuses for a number no double holds, and then keeps what it can read.
void HugeAsTextAgreesWithParse(std::string_view text) {
  auto lenient = json::ParseHugeAsText(text);
  auto parsed = json::Parse(text);
  if (parsed) {
    Require(lenient.has_value() && *lenient == *parsed, "a text Parse reads is read the same", text);
    return;
  }
  if (!lenient) return;
  Require(parsed.error().text().find("number overflow") != std::string::npos,
          "only a number no double holds is read where Parse refuses", parsed.error().text(), text);
  ValueRoundTrip(json::Write(*lenient));
}

void SplitAgreesWithParse(std::string_view text) {
  auto kind = json::KindOf(text);
  if (kind == json::Kind::Object) {
    auto obj = json::RawObject::Split(text);
    if (!obj) return;
    Require(ParsesOrOverflows(text), "a text that splits as an object also parses", text);
    for (const auto& m : obj->members()) {
      Require(ParsesOrOverflows(m.raw), "a member's raw text reads alone", m.raw);
      Require(obj->Find(m.key).has_value(), "every member is found by its own name", m.key);
    }
  } else if (kind == json::Kind::Array) {
    auto arr = json::RawArray::Split(text);
    if (!arr) return;
    Require(ParsesOrOverflows(text), "a text that splits as an array also parses", text);
    for (std::string_view e : arr->elements()) {
      Require(ParsesOrOverflows(e), "an element's raw text reads alone", e);
    }
  }
}

// Whether `text` is one JSON value, as every member text handed to the
// member decoders is (they take texts a split validated, and do not look
// past a value's end). A NUL byte ends the text for nlohmann-json, so it is
// ruled out first.
bool OneValue(std::string_view text) {
  return text.find('\0') == std::string_view::npos && json::Parse(text).has_value();
}

// An integer the member decoders read is the one an independent reader
// (nlohmann-json) reads.
void IntegersAsRead(std::string_view text) {
  if (json::IsNullOrEmpty(text)) return;
  auto i = json::DecodeInt64(text);
  auto u = json::DecodeUint64(text);
  if (!i && !u) return;
  auto v = json::Parse(text);
  Require(v.has_value() && (v->is_number_integer()), "an integer the decoders read is an integer", text);
  if (i) Require(v->get<std::int64_t>() == *i, "an int64 is read as it stands", std::to_string(*i), text);
  if (u) Require(v->get<std::uint64_t>() == *u, "a uint64 is read as it stands", std::to_string(*u), text);
}

void MemberDecoders(std::string_view text) {
  if (auto s = json::DecodeString(text)) {
    std::string quoted = json::Quoted(*s);
    auto back = json::DecodeString(quoted);
    Require(back.has_value() && *back == *s, "a decoded text written and read again is the same", quoted, text);
  }
  if (auto i = json::DecodeInt64(text)) {
    auto back = json::DecodeInt64(std::to_string(*i));
    Require(back.has_value() && *back == *i, "an int64 reads back", text);
  }
  if (auto u = json::DecodeUint64(text)) {
    auto back = json::DecodeUint64(std::to_string(*u));
    Require(back.has_value() && *back == *u, "a uint64 reads back", text);
  }
  if (auto d = json::DecodeDouble(text)) {
    std::string written;
    json::WriteDouble(written, *d);
    auto back = json::DecodeDouble(written);
    Require(back.has_value() && *back == *d, "a double written and read again is the same", written, text);
  }
  (void)json::DecodeBool(text);
  (void)json::DecodeStrings(text);
  (void)json::DecodeStringMap(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  ValueRoundTrip(text);
  HugeAsTextAgreesWithParse(text);
  SplitAgreesWithParse(text);
  if (OneValue(text)) {
    MemberDecoders(text);
    IntegersAsRead(text);
  }
  return 0;
}

// Fuzz target of the health records' decoders: any text is read as a
// finding, a condition, an event and an attempt. What reads is written and
// read again to the same record and the same text, and reads the same when
// laid out anew.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "sdk/health/finding.h"
#include "sdk/health/json_form.h"

using namespace orvel;
using fuzz::Require;

namespace {

// Decode, encode, decode: the record and its text stay as they are.
template <class Decode, class Encode>
void Stable(std::string_view what, std::string_view text, Decode decode, Encode encode) {
  auto first = decode(text);
  if (!first) return;
  std::string once = encode(*first);
  auto second = decode(once);
  Require(second.has_value(), std::string(what) + " written reads again", once, second ? "" : second.error().text());
  Require(*second == *first, std::string(what) + " reads back equal", encode(*second), once);
  Require(encode(*second) == once, std::string(what) + " writes stably", encode(*second), once);
  if (auto re = fuzz::Reformatted(text)) {
    auto third = decode(*re);
    Require(third.has_value() && *third == *first, std::string(what) + " reads the same laid out anew", *re, text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  Stable("a finding", text, health::DecodeFinding, [](const health::Finding& f) {
    auto encoded = health::EncodeFinding(f);
    Require(encoded.has_value(), "a finding that decodes passes its check when encoded");
    return *encoded;
  });
  Stable("a condition", text, health::DecodeCondition, health::EncodeCondition);
  Stable("an event", text, health::DecodeEvent, health::EncodeEvent);
  Stable("an attempt", text, health::DecodeAttempt, health::EncodeAttempt);
  return 0;
}

// Fuzz target of the first-view decoders: any text is read as an owner's
// answer and as a view event; what reads is written and read again to the
// same record and the same text. (Their values travel byte for byte, so a
// new layout is not expected to read the same.)
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "views/views.h"

using namespace orvel;
using fuzz::Require;

namespace {

template <class Decode, class Encode>
void Stable(std::string_view what, std::string_view text, Decode decode, Encode encode) {
  auto first = decode(text);
  if (!first) return;
  std::string once = encode(*first);
  auto second = decode(once);
  Require(second.has_value(), std::string(what) + " written reads again", once, second ? "" : second.error().text());
  Require(*second == *first, std::string(what) + " reads back equal", encode(*second), once);
  Require(encode(*second) == once, std::string(what) + " writes stably", encode(*second), once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  Stable("a first-view answer", text, views::DecodeAnswer, views::EncodeAnswer);
  Stable("a view event", text, views::DecodeEvent, views::EncodeEvent);
  return 0;
}

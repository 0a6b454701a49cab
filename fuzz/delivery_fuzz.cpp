// Fuzz target of the delivery records' decoders: any text is read as a want,
// a have, the three placement records and a seat-holder record. Placement
// records that read are written and read again to the same record and the
// same text; every record reads the same when laid out anew.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "fuzz/check.h"
#include "sdk/delivery/have.h"
#include "sdk/delivery/placement.h"
#include "sdk/delivery/seat_holders.h"
#include "sdk/delivery/want.h"

using namespace orvel;
using fuzz::Require;

namespace {

template <class Decode>
void SameLaidOutAnew(std::string_view what, std::string_view text, Decode decode) {
  auto first = decode(text);
  if (!first) return;
  if (auto re = fuzz::Reformatted(text)) {
    auto again = decode(*re);
    Require(again.has_value() && *again == *first, std::string(what) + " reads the same laid out anew", *re, text);
  }
}

template <class Decode>
void Stable(std::string_view what, std::string_view text, Decode decode) {
  auto first = decode(text);
  if (!first) return;
  std::string once = delivery::Encode(*first);
  auto second = decode(once);
  Require(second.has_value(), std::string(what) + " written reads again", once, second ? "" : second.error().text());
  Require(*second == *first, std::string(what) + " reads back equal", delivery::Encode(*second), once);
  Require(delivery::Encode(*second) == once, std::string(what) + " writes stably", delivery::Encode(*second), once);
  SameLaidOutAnew(what, text, decode);
}

// The holders of seat "s" from one record, seen from node "n": under the
// seat-wide key and under the node's own key.
void Holders(std::string_view text) {
  for (const char* key : {"s", "s.n"}) {
    std::map<std::string, std::string> records{{key, std::string(text)}};
    auto decode = [&](std::string_view t) {
      records[key] = std::string(t);
      return delivery::HoldersOf(records, "s", "n");
    };
    SameLaidOutAnew("a seat-holder record", text, decode);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  SameLaidOutAnew("a want", text, delivery::DecodeWant);
  SameLaidOutAnew("a have", text, delivery::DecodeHave);
  Stable("a placement", text, delivery::DecodePlacement);
  Stable("a node's placement key", text, delivery::DecodePlacementNode);
  Stable("a module's placement key", text, delivery::DecodePlacementModule);
  Holders(text);
  return 0;
}

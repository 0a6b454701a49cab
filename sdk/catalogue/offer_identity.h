// OfferIdentity: how a module's offer is named in a manifest: false when the
// offer keeps no name, or {max, in}: at most `max` names, kept in `in`.
//
// A plain value; one thread at a time may change it, many may read it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/base/error.h"

namespace orvel::catalogue {

struct OfferIdentity {
  // The offer keeps no name (written as the literal false).
  bool None = false;
  std::int64_t Max = 0;
  std::string In{};

  // false when None is set; otherwise {"max": Max, "in": In}, "max" left out
  // when it is 0.
  std::string MarshalJson() const;

  // Reads false or null as no identity, refuses true, and reads any other
  // value as an object of "max" (an integer) and "in" (a text), refusing keys
  // it does not know: the error then carries an UnknownFieldError naming the
  // key. Keys match without regard to letter case. On failure the record is
  // left as it was.
  Error UnmarshalJson(std::string_view raw);

  friend bool operator==(const OfferIdentity&, const OfferIdentity&) = default;
};

}  // namespace orvel::catalogue

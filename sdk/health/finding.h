// A finding's checked JSON form: what observers write into their
// "findings" and the keeper reads back. Encoding refuses a finding that
// fails its check; decoding refuses a finding that is unreadable, of a
// version other than kFindingVersion, or fails its check. (Finding::Check
// is defined here too.)
//
// Pure functions, safe from any thread; nothing is kept between calls.
#pragma once

#include <string>
#include <string_view>

#include "sdk/base/error.h"
#include "sdk/health/records.h"

namespace orvel::health {

// The finding's JSON with "v" set to kFindingVersion and "evidence" written
// [] when it has none; the check's error and no bytes when it fails.
Result<std::string> EncodeFinding(const Finding& finding);

// The finding the bytes hold. A finding of the older form, which named its
// token "token", reads as one naming it "ref" (when "ref" is absent or
// empty). Fails with
//   "health: a finding is not readable: <reading error>",
//   "health: a finding of version <v>, and this reads 1" (no "v" reads as 0),
//   or the check's error.
Result<Finding> DecodeFinding(std::string_view bytes);

}  // namespace orvel::health

// The field forms of the delivery records: build fingerprints, composition
// digests and the numbers of the rules that hold a want back, with the
// checks the record checks apply to them.
//
// Pure functions of their arguments and of patterns built once; safe from
// any number of threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/base/error.h"

namespace orvel::delivery {

// The rules that hold a want back from the newest build. Numbers 9 and 10
// have no name and are read like the others.
inline constexpr std::int64_t kRuleBuildDone = 1;
inline constexpr std::int64_t kRuleNotHeld = 2;
inline constexpr std::int64_t kRuleCanary = 3;
inline constexpr std::int64_t kRuleStep = 4;
inline constexpr std::int64_t kRuleProviders = 5;
inline constexpr std::int64_t kRuleGrant = 6;
inline constexpr std::int64_t kRuleComposed = 7;
inline constexpr std::int64_t kRuleProvisions = 8;
// The highest rule number read.
inline constexpr std::int64_t kRuleRead = 10;

// The 64 hex digits of a fingerprint "src2:<64 lowercase hex digits>", the
// part of a key that names it. Any other text fails with
// "delivery: \"...\" is not a fingerprint of the new form, src2: and 64
// lowercase hex digits".
Result<std::string> FingerprintKeyPart(std::string_view fingerprint);

// Field checks; `of` names the field in the message.
// A fingerprint: "delivery: <of>: <FingerprintKeyPart's error>".
Error CheckFingerprint(std::string_view of, std::string_view fingerprint);
// A digest "sha256:<64 lowercase hex digits>".
Error CheckDigest(std::string_view of, std::string_view digest);
// A rule number from 1 to kRuleRead.
Error CheckRule(std::string_view of, std::int64_t rule);

}  // namespace orvel::delivery

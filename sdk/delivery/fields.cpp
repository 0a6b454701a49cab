// Fingerprint, digest and rule checks of the delivery records.
#include "sdk/delivery/fields.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "sdk/gofmt/gofmt.h"

namespace orvel::delivery {

namespace {
// Checks the text forms and the number range that delivery records share, returning an error that
// quotes the offending value. The fingerprint check is built on the key part reader and wraps its
// error, while digests and rules are checked on their own. Nothing is changed or kept between
// calls except one compiled pattern.
constexpr std::string_view kFingerprintPrefix = "src2:";
constexpr size_t kFingerprintLength = 69;

bool lowerHex(std::string_view s) {
  // An empty text passes, so callers must check the length themselves.
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}
}  // namespace

Result<std::string> FingerprintKeyPart(std::string_view fingerprint) {
  // The length is compared first: 5 prefix characters and 64 digits make 69, which also keeps the
  // substr below within the text.
  if (fingerprint.size() != kFingerprintLength || !fingerprint.starts_with(kFingerprintPrefix) ||
      !lowerHex(fingerprint.substr(kFingerprintPrefix.size()))) {
    return Fail(
        Error::New(fmt::format("delivery: {} is not a fingerprint of the new form, {} and 64 lowercase hex digits",
                               gofmt::Quote(fingerprint), kFingerprintPrefix)));
  }
  return std::string(fingerprint.substr(kFingerprintPrefix.size()));
}

Error CheckFingerprint(std::string_view of, std::string_view fingerprint) {
  auto part = FingerprintKeyPart(fingerprint);
  if (!part) return Error::Wrap(fmt::format("delivery: {}", of), part.error());
  return Error();
}

Error CheckDigest(std::string_view of, std::string_view digest) {
  static const RE2 digestForm("sha256:[0-9a-f]{64}");
  if (!RE2::FullMatch(digest, digestForm)) {
    return Error::New(fmt::format("delivery: {} {} is not sha256:<64 lowercase hex digits>", of, gofmt::Quote(digest)));
  }
  return Error();
}

Error CheckRule(std::string_view of, std::int64_t rule) {
  // With kRuleRead at 10, 0 and 11 are refused while the unnamed 9 and 10 pass.
  if (rule < 1 || rule > kRuleRead) {
    return Error::New(fmt::format("delivery: {} names the rule {}, which is not one of 1 to {}", of, rule, kRuleRead));
  }
  return Error();
}

}  // namespace orvel::delivery

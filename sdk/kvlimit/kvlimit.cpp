// Too-large values: the refusal text, the check before sending and the
// reading of the bus's own size refusals.
#include "sdk/kvlimit/kvlimit.h"

#include <utility>

#include <fmt/format.h>

namespace orvel::kvlimit {

std::string TooLarge::Text() const {
  return fmt::format(
      "the value for {} in {} is {} bytes, over the {} bytes the bucket takes (headers included): "
      "it is refused and written again it is refused again; split it over keys or keep it in the "
      "object store with its name in the key",
      Key, Bucket, Size, Limit);
}

Error NewTooLarge(TooLarge detail) {
  std::string text = detail.Text();
  return Error::WithDetail(std::move(text), std::move(detail), {ErrTooLarge});
}

Error Check(std::string_view bucket, std::string_view key, std::int64_t size) {
  if (size + kHeaderRoom <= kValueLimit) return Error();
  return NewTooLarge(TooLarge{std::string(bucket), std::string(key), size, kValueLimit});
}

Error Refused(const Error& err, std::string_view bucket, std::string_view key, std::int64_t size, std::int64_t limit) {
  if (err.ok() || is(err, ErrTooLarge)) return err;
  const std::string& said = err.text();
  if (said.find("message size exceeds maximum") == std::string::npos &&
      said.find("maximum payload exceeded") == std::string::npos) {
    return err;
  }
  Error tooLarge = NewTooLarge(TooLarge{std::string(bucket), std::string(key), size, limit});
  return Error::WrapWithText(fmt::format("{} (the bus: {})", tooLarge.text(), said), tooLarge);
}

}  // namespace orvel::kvlimit

// The query-string form of AWS Signature Version 4 for the service "s3",
// with "host" as the only signed header and an unsigned payload: the part of
// an object link after "?".
//
// Internal to objectlink (its tests and benchmark use it too). Pure: the
// instant is given, never read from a clock. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/base/error.h"
#include "sdk/gofmt/instant.h"

namespace orvel::objectlink {

// The signed query for one request: the five parameters X-Amz-Algorithm,
// X-Amz-Credential, X-Amz-Date, X-Amz-Expires and X-Amz-SignedHeaders in that
// (byte) order, each percent-encoded with "/" encoded, then
// "&X-Amz-Signature=" and the 64 lower-case hexadecimal digits of the
// signature.
//
// `host` is signed as the "host" header exactly as given (port included);
// `path` is the already encoded path, signed as it is. `instant` is written
// in UTC to the second (any fraction is dropped); `seconds` is X-Amz-Expires.
// Never fails today: the digests cannot.
Result<std::string> Sign(std::string_view method, std::string_view host, std::string_view path,
                         std::string_view accessKey, std::string_view secretKey, std::string_view region,
                         gofmt::Instant instant, std::int64_t seconds);

}  // namespace orvel::objectlink

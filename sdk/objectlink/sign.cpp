// AWS Signature Version 4, query-string form, for object links.
//
// The texts are assembled by appending into buffers reserved once: the
// signature's own cryptography is only a few microseconds, so formatting
// would otherwise cost a good part of a link.
#include "sdk/objectlink/sign.h"

#include <chrono>
#include <span>

#include "sdk/digest/digest.h"
#include "sdk/objectlink/encode.h"

namespace orvel::objectlink {
namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
constexpr std::string_view kScopeEnd = "/s3/aws4_request";

// Appends `value` in decimal, padded with zeros to `width` digits.
void appendPadded(std::string& out, long long value, int width) {
  char digits[24];
  int n = 0;
  const bool negative = value < 0;
  unsigned long long rest = negative ? 0ULL - static_cast<unsigned long long>(value)
                                     : static_cast<unsigned long long>(value);
  do {
    digits[n++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (negative) out.push_back('-');
  for (int pad = n; pad < width; ++pad) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

// "YYYYMMDDTHHMMSSZ" of the instant, in UTC; its first eight bytes are the
// date.
std::string stampOf(gofmt::Instant instant) {
  using namespace std::chrono;
  const auto second = floor<seconds>(instant);
  const auto day = floor<days>(second);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> time{second - day};
  std::string stamp;
  stamp.reserve(16);
  appendPadded(stamp, static_cast<int>(ymd.year()), 4);
  appendPadded(stamp, static_cast<unsigned>(ymd.month()), 2);
  appendPadded(stamp, static_cast<unsigned>(ymd.day()), 2);
  stamp.push_back('T');
  appendPadded(stamp, time.hours().count(), 2);
  appendPadded(stamp, time.minutes().count(), 2);
  appendPadded(stamp, time.seconds().count(), 2);
  stamp.push_back('Z');
  return stamp;
}

}  // namespace

Result<std::string> Sign(std::string_view method, std::string_view host, std::string_view path,
                         std::string_view accessKey, std::string_view secretKey, std::string_view region,
                         gofmt::Instant instant, std::int64_t seconds) {
  const std::string stamp = stampOf(instant);
  const std::string_view date = std::string_view(stamp).substr(0, 8);
  std::string scope;
  scope.reserve(date.size() + 1 + region.size() + kScopeEnd.size());
  scope.append(date).append("/").append(region).append(kScopeEnd);
  std::string credential;
  credential.reserve(accessKey.size() + 1 + scope.size());
  credential.append(accessKey).append("/").append(scope);
  std::string expires;
  appendPadded(expires, seconds, 1);

  // Already in byte order of their names; the signature goes after them.
  const std::pair<std::string_view, std::string_view> parameters[] = {
      {"X-Amz-Algorithm", kAlgorithm}, {"X-Amz-Credential", credential}, {"X-Amz-Date", stamp},
      {"X-Amz-Expires", expires},      {"X-Amz-SignedHeaders", "host"},
  };
  std::string query;
  query.reserve(256 + credential.size());
  for (const auto& [name, value] : parameters) {
    if (!query.empty()) query.push_back('&');
    EncodeTo(query, name, true);
    query.push_back('=');
    EncodeTo(query, value, true);
  }

  // The header item ends in its own line feed, so an empty line separates it
  // from the signed-header list.
  std::string canonicalRequest;
  canonicalRequest.reserve(method.size() + path.size() + query.size() + host.size() + 48);
  canonicalRequest.append(method).append("\n").append(path).append("\n").append(query);
  canonicalRequest.append("\nhost:").append(host).append("\n\nhost\nUNSIGNED-PAYLOAD");
  const digest::Digest canonicalDigest = digest::Sha256(canonicalRequest);
  std::string stringToSign;
  stringToSign.reserve(kAlgorithm.size() + stamp.size() + scope.size() + 67);
  stringToSign.append(kAlgorithm).append("\n").append(stamp).append("\n").append(scope);
  stringToSign.append("\n").append(digest::LowerHex(canonicalDigest));

  std::string secretKeyed;
  secretKeyed.reserve(4 + secretKey.size());
  secretKeyed.append("AWS4").append(secretKey);
  digest::Digest key = digest::HmacSha256(digest::BytesOf(secretKeyed), date);
  for (std::string_view part : {region, std::string_view("s3"), std::string_view("aws4_request")}) {
    key = digest::HmacSha256(key, part);
  }
  const digest::Digest signature = digest::HmacSha256(key, stringToSign);

  query.append("&X-Amz-Signature=").append(digest::LowerHex(signature));
  return query;
}

}  // namespace orvel::objectlink

// Presigned object links: the checks of a request and the URL around its
// signature.
#include "sdk/objectlink/presign.h"

#include <chrono>

#include <fmt/format.h>

#include "sdk/base/instant.h"
#include "sdk/gofmt/quote.h"
#include "sdk/objectlink/encode.h"
#include "sdk/objectlink/endpoint.h"
#include "sdk/objectlink/sign.h"

namespace orvel::objectlink {
namespace {

constexpr gofmt::Nanos kShortestLink = std::chrono::seconds(1);
constexpr std::string_view kDefaultRegion = "us-east-1";

}  // namespace

Result<std::string> Presign(const Request& request) { return Presign(request, SystemNow); }

Result<std::string> Presign(const Request& request, const Clock& clock) {
  if (request.Method != "GET" && request.Method != "PUT") {
    return Fail(Error::New(
        fmt::format("objectlink: method {}: a link is for GET or PUT (ADR 0468 §3)", gofmt::Quote(request.Method))));
  }
  if (request.Expires < kShortestLink || request.Expires > kLongestLink) {
    return Fail(Error::New(fmt::format("objectlink: a link lives at least 1s and at most {}, not {} (ADR 0468 §3)",
                                       gofmt::Duration(kLongestLink), gofmt::Duration(request.Expires))));
  }
  if (request.Bucket.empty() || request.Key.empty() || request.AccessKey.empty() || request.SecretKey.empty()) {
    return Fail(Error::New("objectlink: a bucket, a key and a credential are needed to sign a link"));
  }
  const auto endpoint = ParseEndpoint(request.Endpoint);
  if (!endpoint) {
    return Fail(Error::New(
        fmt::format("objectlink: endpoint {} is not http(s)://host[:port]", gofmt::Quote(request.Endpoint))));
  }

  const std::string_view region = request.Region.empty() ? kDefaultRegion : request.Region;
  const gofmt::Instant instant = request.Now == gofmt::Instant{} ? clock() : request.Now;
  std::string path = "/";
  EncodeTo(path, request.Bucket, false);
  path.push_back('/');
  EncodeTo(path, request.Key, false);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(request.Expires).count();

  auto query = Sign(request.Method, endpoint->host, path, request.AccessKey, request.SecretKey, region, instant,
                    seconds);
  if (!query) return Fail(query.error());
  std::string url;
  url.reserve(endpoint->scheme.size() + 3 + endpoint->host.size() + path.size() + 1 + query->size());
  url.append(endpoint->scheme).append("://").append(endpoint->host).append(path).append("?");
  url.append(*query);
  return url;
}

}  // namespace orvel::objectlink

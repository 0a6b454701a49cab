// Presign: a URL through which any HTTP client can do one GET or one PUT of
// one object of an S3-compatible store (MinIO) without holding a credential,
// for at most ten minutes. The URL is the query-string form of AWS Signature
// Version 4 for the service "s3", signing only the host header, with an
// unsigned payload.
//
// Presign keeps no state and does no input or output; given a signing
// instant, the URL is a pure function of the request. Any number of threads
// may call it at once.
#pragma once

#include <functional>
#include <string>

#include "sdk/base/error.h"
#include "sdk/gofmt/duration.h"
#include "sdk/gofmt/instant.h"

namespace orvel::objectlink {

// One link to sign.
struct Request {
  std::string Method;     // "GET" or "PUT", exactly so
  std::string Endpoint;   // the store's base URL, "http(s)://host[:port]"
  std::string Bucket;
  std::string Key;        // the object's key; may hold "/"
  std::string AccessKey;  // access key ID of the credential
  std::string SecretKey;
  std::string Region;     // empty: "us-east-1"
  gofmt::Nanos Expires{};  // the link's lifetime, 1s to 10m; signed in whole seconds
  gofmt::Instant Now{};    // the signing instant; the zero instant means "now"
};

// Where the signing instant comes from when a request carries none.
using Clock = std::function<gofmt::Instant()>;

// The longest lifetime of a link.
inline constexpr gofmt::Nanos kLongestLink = std::chrono::minutes(10);

// The signed URL: scheme, "://", host (with the port when the endpoint
// writes one), "/" bucket "/" key (percent-encoded, "/" kept) and the signed
// query. Checks, in this order, each failing with its own message:
//   - the method is "GET" or "PUT";
//   - the lifetime lies in 1s to 10m, both included;
//   - bucket, key, access key and secret key are not empty;
//   - the endpoint parses as an http or https URL with a host (path, query
//     and user information in it are ignored).
// Error texts never hold the secret key.
//
// `clock` is asked for the instant only when `request.Now` is the zero
// instant; the one-argument form uses the system clock for that.
Result<std::string> Presign(const Request& request, const Clock& clock);
Result<std::string> Presign(const Request& request);

}  // namespace orvel::objectlink

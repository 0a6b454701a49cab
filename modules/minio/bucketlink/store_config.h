// The store's address file: where the object store listens and in which
// region links are signed. Read anew on every link call.
//
// Plain data; ReadConfig only reads the file and may run on any number of
// threads at once.
#pragma once

#include <string>

#include "sdk/base/error.h"

namespace orvel::bucketlink {

struct StoreConfig {
  std::string Scheme;  // "scheme": "http" or "https", checked when a link is signed
  std::string At;      // "at": host name or address
  std::string Port;    // "port", as text
  std::string Region;  // "region": empty signs in "us-east-1"

  // Scheme + "://" + At + ":" + Port.
  std::string endpoint() const;
};

// The address file at `path`, decoded leniently (unknown keys ignored, keys
// matched without regard to letter case). Fails with
//   "the store's address is unreadable (<path>): <cause>",
//   "the store's address file <path> is not JSON: <cause>", or
//   "the store's address file <path> lacks a scheme, an at or a port".
Result<StoreConfig> ReadConfig(const std::string& path);

}  // namespace orvel::bucketlink

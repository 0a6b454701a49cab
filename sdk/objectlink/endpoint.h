// Reading the object store's base URL ("http(s)://host[:port]") into the
// scheme and host that an object link is built on.
//
// Internal to objectlink. Pure; safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvel::objectlink {

// The parts of a base URL that reach a link.
struct EndpointParts {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // the host, then ":" and the port when one is written
};

// Parses `endpoint` as a URL. Empty when it does not parse, has no host, or
// its scheme (in any letter case) is neither "http" nor "https". A path,
// query, fragment or user information is dropped. The host keeps its letter
// case; IPv6 addresses keep their brackets.
std::optional<EndpointParts> ParseEndpoint(std::string_view endpoint);

}  // namespace orvel::objectlink

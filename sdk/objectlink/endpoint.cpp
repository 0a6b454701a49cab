// Base URL parsing for object links, on Boost.URL (built into this library
// from its headers, so no shared library loads at start).
#include "sdk/objectlink/endpoint.h"

#include <boost/url/parse.hpp>
#include <boost/url/src.hpp>  // IWYU pragma: keep (the library itself, compiled here once)

namespace orvel::objectlink {
namespace {

std::optional<EndpointParts> parseAuthority(std::string_view endpoint) {
  // Only the scheme and the authority reach a link: the path, query and
  // fragment are cut off before parsing, so that what they hold (a blank,
  // say) can never refuse an endpoint whose host is good.
  const size_t schemeEnd = endpoint.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  const size_t authorityEnd = endpoint.find_first_of("/?#", schemeEnd + 3);
  const std::string_view head = endpoint.substr(0, authorityEnd);
  auto url = boost::urls::parse_uri(boost::core::string_view(head.data(), head.size()));
  if (!url) return std::nullopt;
  std::string scheme(url->scheme());
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  if (!url->has_authority() || url->encoded_host().empty()) return std::nullopt;
  // The path, query and fragment were cut off above: anything the parse
  // still found after the authority is a part of it that did not read (a
  // port that is not a number, say), never to be dropped silently.
  if (!url->encoded_path().empty() || url->has_query() || url->has_fragment()) return std::nullopt;
  // The host exactly as written (letter case and brackets kept), then ":"
  // and the port when one is written; "host:" has none.
  std::string host(url->encoded_host());
  if (url->has_port() && !url->port().empty()) {
    host.push_back(':');
    host.append(url->port());
  }
  return EndpointParts{std::move(scheme), std::move(host)};
}

}  // namespace

std::optional<EndpointParts> ParseEndpoint(std::string_view endpoint) {
  // A caller signs link after link against the same store, so each thread
  // keeps its last good parse. The parts depend on the text alone; refusals
  // are not kept.
  struct LastParse {
    std::string endpoint;
    std::optional<EndpointParts> parts;
  };
  thread_local LastParse last;
  if (last.parts && last.endpoint == endpoint) return last.parts;
  auto parts = parseAuthority(endpoint);
  if (parts) {
    last.endpoint.assign(endpoint);
    last.parts = parts;
  }
  return parts;
}

}  // namespace orvel::objectlink

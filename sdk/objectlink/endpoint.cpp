// Base URL parsing for object links, on libcurl's URL API.
#include "sdk/objectlink/endpoint.h"

#include <memory>

#include <curl/curl.h>

namespace orvel::objectlink {
namespace {

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextFree {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, TextFree>;

// One part of a parsed URL; empty when the URL has none.
std::optional<std::string> partOf(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK) return std::nullopt;
  CurlText text(raw);
  if (text == nullptr) return std::nullopt;
  return std::string(text.get());
}

std::optional<EndpointParts> parseWithCurl(std::string_view endpoint) {
  // curl reads a C string: a NUL would silently cut the URL short.
  if (endpoint.find('\0') != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (url == nullptr) return std::nullopt;
  const std::string text(endpoint);
  // Any scheme is parsed so that the check below decides; blanks are allowed
  // in the path and query because those are dropped anyway.
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = partOf(url.get(), CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
  // curl forgives one or three slashes after the scheme, taking "http:/h"
  // and "http:///h" as host "h"; in a URL those have no host at all.
  const std::string_view afterScheme = endpoint.substr(scheme->size());
  if (!afterScheme.starts_with("://") || afterScheme.substr(3).starts_with("/")) {
    return std::nullopt;
  }
  auto host = partOf(url.get(), CURLUPART_HOST);
  if (!host || host->empty()) return std::nullopt;
  // curl keeps an IPv6 zone apart from the address; the link needs it back
  // inside the brackets, escaped as in the URL.
  if (host->ends_with(']')) {
    if (auto zone = partOf(url.get(), CURLUPART_ZONEID)) host->insert(host->size() - 1, "%25" + *zone);
  }
  if (auto port = partOf(url.get(), CURLUPART_PORT)) {
    host->push_back(':');
    host->append(*port);
  }
  return EndpointParts{std::move(*scheme), std::move(*host)};
}

}  // namespace

std::optional<EndpointParts> parseEndpoint(std::string_view endpoint) {
  // A caller signs link after link against the same store, and curl's parse
  // costs as much as a fifth of a link, so each thread keeps its last good
  // parse. The parts depend on the text alone; refusals are not kept.
  struct LastParse {
    std::string endpoint;
    std::optional<EndpointParts> parts;
  };
  thread_local LastParse last;
  if (last.parts && last.endpoint == endpoint) return last.parts;
  auto parts = parseWithCurl(endpoint);
  if (parts) {
    last.endpoint.assign(endpoint);
    last.parts = parts;
  }
  return parts;
}

}  // namespace orvel::objectlink

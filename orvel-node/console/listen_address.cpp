/*
 * Turns the text of --http into a host and port, and decides whether a host counts as loopback.
 * ParseListenAddress settles the form of the text first and leaves the digits to portOf, so errors
 * can quote the whole text. HostOfHeader yields a bare lower-case host that IsLoopbackHost can
 * judge, and UrlOf puts back the brackets that parsing removed.
 */
#include "orvel-node/console/listen_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

namespace orvel::console {

namespace {

Result<int> portOf(std::string_view text, std::string_view whole) {
  int port = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // Parsing has to use up the whole text, which refuses "80x". A minus sign is accepted by
  // from_chars, so "-1" is caught by the range check.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    return Fail(Error::New(fmt::format("--http {} names no port from 0 to 65535", whole)));
  }
  return port;
}

}  // namespace

Result<ListenAddress> ParseListenAddress(std::string_view text) {
  ListenAddress address;
  std::string_view port;
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos) {
    address.host = "127.0.0.1";
    port = text;
  } else if (text.starts_with('[')) {
    auto close = text.find("]:");
    if (close == std::string_view::npos) return Fail(Error::New(fmt::format("--http {} is not [HOST]:PORT", text)));
    // For "[::1]:8080" close is 4: the host is the 3 characters from index 1, and the port starts
    // at index 6.
    address.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    // A second colon means an IPv6 host without brackets, where "::1:8080" could be an address
    // with or without a port.
    if (colon == std::string_view::npos || text.find(':') != colon) {
      return Fail(Error::New(fmt::format("--http {} is not PORT, HOST:PORT or [HOST]:PORT", text)));
    }
    address.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  if (address.host.empty()) return Fail(Error::New(fmt::format("--http {} names no host", text)));
  auto p = portOf(port, text);
  if (!p) return Fail(p.error());
  address.port = *p;
  return address;
}

bool IsLoopbackHost(std::string_view host) {
  std::string h(host);
  // Taken as unsigned char because tolower is undefined for negative values.
  std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
  if (h == "localhost") return true;
  in_addr v4{};
  // inet_pton accepts only a complete dotted address, so a name that merely begins with
  // "127.0.0.1." does not pass. After ntohl the first octet is in the top byte.
  if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // A mapped address keeps its IPv4 part in bytes 12 to 15, so byte 12 is the first octet.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

std::string HostOfHeader(std::string_view header) {
  std::string_view host = header;
  if (host.starts_with('[')) {
    auto close = host.find(']');
    // An unclosed bracket gives an empty host, which is not loopback.
    host = close == std::string_view::npos ? std::string_view() : host.substr(1, close - 1);
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  std::string h(host);
  std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
  return h;
}

std::string UrlOf(const ListenAddress& address) {
  bool v6 = address.host.find(':') != std::string::npos;
  return fmt::format("http://{}{}{}:{}/", v6 ? "[" : "", address.host, v6 ? "]" : "", address.port);
}

}  // namespace orvel::console

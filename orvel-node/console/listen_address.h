// ListenAddress: where the console listens, read from the text of
// `--http`: a bare port means loopback ("8080" is 127.0.0.1:8080), otherwise
// "HOST:PORT" with an IPv6 host in brackets ("[::1]:8080"). Port 0 lets the
// system choose. Also tells loopback hosts apart, for the console's rule that
// reading is open only on loopback. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "sdk/base/error.h"

namespace orvel::console {

struct ListenAddress {
  std::string host;  // without brackets
  int port = 0;
};

Result<ListenAddress> ParseListenAddress(std::string_view text);

// Whether `host` (an address without brackets, or a name) is a loopback
// address or "localhost": 127.0.0.0/8, ::1, ::ffff:127.x.x.x.
bool IsLoopbackHost(std::string_view host);

// The host part of an HTTP Host header value ("[::1]:8080" gives "::1",
// "localhost:80" gives "localhost"), lower-cased.
std::string HostOfHeader(std::string_view header);

// "http://HOST:PORT/" with brackets around an IPv6 host.
std::string UrlOf(const ListenAddress& address);

}  // namespace orvel::console

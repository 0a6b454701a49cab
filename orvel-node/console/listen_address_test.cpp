/*
 * Checks the address functions with tables of texts, covering both what they accept and what they
 * must turn down. No socket is opened and no name is looked up.
 */
#include "orvel-node/console/listen_address.h"

#include <gtest/gtest.h>

namespace orvel::console {
namespace {

TEST(ListenAddress, ReadsPortHostAndBracketedHost) {
  struct Case {
    const char* text;
    const char* host;
    int port;
  } cases[] = {
      {"8080", "127.0.0.1", 8080},
      {"0", "127.0.0.1", 0},
      {"127.0.0.1:9000", "127.0.0.1", 9000},
      {"0.0.0.0:80", "0.0.0.0", 80},
      {"localhost:65535", "localhost", 65535},
      {"[::1]:8080", "::1", 8080},
      {"[::]:1", "::", 1},
  };
  for (const auto& c : cases) {
    auto got = ParseListenAddress(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().text();
    EXPECT_EQ(got->host, c.host) << c.text;
    EXPECT_EQ(got->port, c.port) << c.text;
  }
}

TEST(ListenAddress, RefusesWhatNamesNoPlace) {
  // Covers a missing host, a missing port, ports out of range or with trailing text, and IPv6
  // hosts with brackets or the colon after them left out. "99999" has the form of a bare port and
  // fails on its range alone.
  for (const char* text : {"", "host", ":8080", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:-1", "127.0.0.1:80x",
                           "::1:8080", "[::1]", "[::1]8080", "99999"}) {
    EXPECT_FALSE(ParseListenAddress(text)) << text;
  }
}

TEST(ListenAddress, TellsLoopbackHosts) {
  for (const char* h : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1", "localhost", "LocalHost"}) {
    EXPECT_TRUE(IsLoopbackHost(h)) << h;
  }
  for (const char* h : {"", "0.0.0.0", "10.0.0.1", "128.0.0.1", "::", "::ffff:10.0.0.1", "localhost.evil.example",
                        "evil.example", "127.0.0.1.evil.example"}) {
    EXPECT_FALSE(IsLoopbackHost(h)) << h;
  }
}

TEST(ListenAddress, HostOfHeaderDropsPortAndBrackets) {
  EXPECT_EQ(HostOfHeader("127.0.0.1:8080"), "127.0.0.1");
  EXPECT_EQ(HostOfHeader("[::1]:8080"), "::1");
  EXPECT_EQ(HostOfHeader("LOCALHOST"), "localhost");
  // The empty result matters to callers: IsLoopbackHost refuses it.
  EXPECT_EQ(HostOfHeader("[::1"), "");
  EXPECT_EQ(UrlOf({"::1", 80}), "http://[::1]:80/");
  EXPECT_EQ(UrlOf({"127.0.0.1", 8080}), "http://127.0.0.1:8080/");
}

}  // namespace
}  // namespace orvel::console

// Tests of Presign: the order and texts of its checks, the reading of the
// endpoint, and how the request's fields reach the link.
#include "sdk/base/testing/ok.h"
#include "sdk/objectlink/presign.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/chrono.h>
#include <gtest/gtest.h>

#include "sdk/objectlink/sign.h"

namespace orvel::objectlink {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

constexpr std::string_view kSecret = "s3cr3t/Key+Value=";
const gofmt::Instant kInstant = sys_days{2024y / January / 5} + 9h + 8min + 7s;

Request validRequest() {
  Request r;
  r.Method = "GET";
  r.Endpoint = "http://127.0.0.1:9000";
  r.Bucket = "photos";
  r.Key = "2024/a.jpg";
  r.AccessKey = "link0123456789abcdef";
  r.SecretKey = std::string(kSecret);
  r.Region = "";
  r.Expires = 300s;
  r.Now = kInstant;
  return r;
}

// A clock that fails the test if it is read.
gofmt::Instant unreadClock() {
  ADD_FAILURE() << "the clock was read although the request carries an instant";
  return gofmt::Instant{};
}

std::string methodMessage(std::string_view quoted) {
  return "objectlink: method " + std::string(quoted) + ": a link is for GET or PUT (ADR 0468 §3)";
}
std::string lifetimeMessage(std::string_view given) {
  return "objectlink: a link lives at least 1s and at most 10m0s, not " + std::string(given) + " (ADR 0468 §3)";
}
constexpr std::string_view kCredentialMessage =
    "objectlink: a bucket, a key and a credential are needed to sign a link";
std::string endpointMessage(std::string_view quoted) {
  return "objectlink: endpoint " + std::string(quoted) + " is not http(s)://host[:port]";
}

struct RefusalCase {
  std::string name;
  std::function<void(Request&)> change;
  std::string message;
};

TEST(PresignTest, RefusesWithTheFirstFailingCheck) {
  const RefusalCase cases[] = {
      {"lower-case get", [](Request& r) { r.Method = "get"; }, methodMessage(R"("get")")},
      {"mixed-case Put", [](Request& r) { r.Method = "Put"; }, methodMessage(R"("Put")")},
      {"empty method", [](Request& r) { r.Method = ""; }, methodMessage(R"("")")},
      {"DELETE", [](Request& r) { r.Method = "DELETE"; }, methodMessage(R"("DELETE")")},
      {"method with a tab", [](Request& r) { r.Method = "G\tET"; }, methodMessage(R"("G\tET")")},
      {"bad method before empty bucket",
       [](Request& r) {
         r.Method = "get";
         r.Bucket = "";
         r.Expires = 0s;
       },
       methodMessage(R"("get")")},
      {"zero lifetime", [](Request& r) { r.Expires = 0s; }, lifetimeMessage("0s")},
      {"just under a second", [](Request& r) { r.Expires = 999'999'999ns; }, lifetimeMessage("999.999999ms")},
      {"just over ten minutes", [](Request& r) { r.Expires = 600s + 1ns; }, lifetimeMessage("10m0.000000001s")},
      {"negative lifetime", [](Request& r) { r.Expires = -5s; }, lifetimeMessage("-5s")},
      {"bad lifetime before empty bucket",
       [](Request& r) {
         r.Expires = 601s;
         r.Bucket = "";
       },
       lifetimeMessage("10m1s")},
      {"empty bucket", [](Request& r) { r.Bucket = ""; }, std::string(kCredentialMessage)},
      {"empty key", [](Request& r) { r.Key = ""; }, std::string(kCredentialMessage)},
      {"empty access key", [](Request& r) { r.AccessKey = ""; }, std::string(kCredentialMessage)},
      {"empty secret key", [](Request& r) { r.SecretKey = ""; }, std::string(kCredentialMessage)},
      {"empty bucket before bad endpoint",
       [](Request& r) {
         r.Bucket = "";
         r.Endpoint = "ftp://h";
       },
       std::string(kCredentialMessage)},
      {"ftp scheme", [](Request& r) { r.Endpoint = "ftp://store:21"; }, endpointMessage(R"("ftp://store:21")")},
      {"no scheme", [](Request& r) { r.Endpoint = "localhost:9000"; }, endpointMessage(R"("localhost:9000")")},
      {"bare name", [](Request& r) { r.Endpoint = "store"; }, endpointMessage(R"("store")")},
      {"empty endpoint", [](Request& r) { r.Endpoint = ""; }, endpointMessage(R"("")")},
      {"no host", [](Request& r) { r.Endpoint = "http://"; }, endpointMessage(R"("http://")")},
      {"port without host", [](Request& r) { r.Endpoint = "http://:9000"; }, endpointMessage(R"("http://:9000")")},
      {"three slashes", [](Request& r) { r.Endpoint = "http:///bucket"; }, endpointMessage(R"("http:///bucket")")},
      {"one slash", [](Request& r) { r.Endpoint = "http:/store"; }, endpointMessage(R"("http:/store")")},
      {"empty scheme", [](Request& r) { r.Endpoint = "://store"; }, endpointMessage(R"("://store")")},
      {"port not a number", [](Request& r) { r.Endpoint = "http://store:port"; },
       endpointMessage(R"("http://store:port")")},
      {"blank in host", [](Request& r) { r.Endpoint = "http://st ore"; }, endpointMessage(R"("http://st ore")")},
      {"leading blank", [](Request& r) { r.Endpoint = " http://store"; }, endpointMessage(R"(" http://store")")},
      {"NUL after host", [](Request& r) { r.Endpoint = std::string("http://store\0evil", 17); },
       endpointMessage(R"("http://store\x00evil")")},
  };
  for (const auto& c : cases) {
    Request request = validRequest();
    c.change(request);
    auto url = Presign(request, unreadClock);
    ASSERT_FALSE(url.has_value()) << c.name << ": signed " << *url;
    EXPECT_EQ(url.error().text(), c.message) << c.name;
    EXPECT_EQ(url.error().text().find(kSecret), std::string::npos) << c.name;
  }
}

// The query Presign must have signed for `request` with this host and path.
std::string expectedQuery(const Request& request, std::string_view host, std::string_view path, std::string_view region,
                          std::int64_t seconds) {
  auto query = Sign(request.Method, host, path, request.AccessKey, request.SecretKey, region, request.Now, seconds);
  EXPECT_OK(query);
  return query.value_or("");
}

struct LinkCase {
  std::string name;
  std::function<void(Request&)> change;
  std::string urlBeforeQuery;  // scheme, host and path
  std::string host;            // what is signed as "host"
  std::string region;
  std::int64_t seconds;
};

TEST(PresignTest, BuildsTheLinkFromTheRequest) {
  const LinkCase cases[] = {
      {"plain", [](Request&) {}, "http://127.0.0.1:9000/photos/2024/a.jpg", "127.0.0.1:9000", "us-east-1", 300},
      {"PUT", [](Request& r) { r.Method = "PUT"; }, "http://127.0.0.1:9000/photos/2024/a.jpg", "127.0.0.1:9000",
       "us-east-1", 300},
      {"shortest lifetime", [](Request& r) { r.Expires = 1s; }, "http://127.0.0.1:9000/photos/2024/a.jpg",
       "127.0.0.1:9000", "us-east-1", 1},
      {"longest lifetime", [](Request& r) { r.Expires = 600s; }, "http://127.0.0.1:9000/photos/2024/a.jpg",
       "127.0.0.1:9000", "us-east-1", 600},
      {"fraction of a second dropped", [](Request& r) { r.Expires = 90'700ms; },
       "http://127.0.0.1:9000/photos/2024/a.jpg", "127.0.0.1:9000", "us-east-1", 90},
      {"region given", [](Request& r) { r.Region = "eu-west-3"; }, "http://127.0.0.1:9000/photos/2024/a.jpg",
       "127.0.0.1:9000", "eu-west-3", 300},
      {"upper-case scheme, path, query, fragment and user dropped",
       [](Request& r) { r.Endpoint = "HTTP://user:pw@Store.Example:9000/base/path?q=1#top"; },
       "http://Store.Example:9000/photos/2024/a.jpg", "Store.Example:9000", "us-east-1", 300},
      {"https without a port", [](Request& r) { r.Endpoint = "https://store.example/"; },
       "https://store.example/photos/2024/a.jpg", "store.example", "us-east-1", 300},
      {"default port written stays", [](Request& r) { r.Endpoint = "http://store:80"; },
       "http://store:80/photos/2024/a.jpg", "store:80", "us-east-1", 300},
      {"IPv6 address", [](Request& r) { r.Endpoint = "https://[::1]:9443"; }, "https://[::1]:9443/photos/2024/a.jpg",
       "[::1]:9443", "us-east-1", 300},
      {"blank in the dropped path", [](Request& r) { r.Endpoint = "http://store:9000/a b"; },
       "http://store:9000/photos/2024/a.jpg", "store:9000", "us-east-1", 300},
      {"key encoded byte by byte, slashes kept",
       [](Request& r) { r.Key = "dir/with blank+plus=eq/\xC3\xA9t\xC3\xA9.txt"; },
       "http://127.0.0.1:9000/photos/dir/with%20blank%2Bplus%3Deq/%C3%A9t%C3%A9.txt", "127.0.0.1:9000", "us-east-1",
       300},
      {"bucket encoded too", [](Request& r) { r.Bucket = "my bucket"; }, "http://127.0.0.1:9000/my%20bucket/2024/a.jpg",
       "127.0.0.1:9000", "us-east-1", 300},
  };
  for (const auto& c : cases) {
    Request request = validRequest();
    c.change(request);
    auto url = Presign(request, unreadClock);
    ASSERT_OK(url) << c.name << ": " << url.error().text();
    const std::string path = c.urlBeforeQuery.substr(c.urlBeforeQuery.find('/', 8));
    EXPECT_EQ(*url, c.urlBeforeQuery + "?" + expectedQuery(request, c.host, path, c.region, c.seconds)) << c.name;
  }
}

TEST(PresignTest, SignsTheScopeAndLifetimeAsWritten) {
  Request request = validRequest();
  request.Expires = 90'700ms;
  auto url = Presign(request, unreadClock);
  ASSERT_OK(url);
  EXPECT_NE(url->find("?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=link0123456789abcdef"
                      "%2F20240105%2Fus-east-1%2Fs3%2Faws4_request&X-Amz-Date=20240105T090807Z"
                      "&X-Amz-Expires=90&X-Amz-SignedHeaders=host&X-Amz-Signature="),
            std::string::npos)
      << *url;
}

TEST(PresignTest, ZeroInstantAsksTheClockOnce) {
  Request request = validRequest();
  request.Now = gofmt::Instant{};
  int reads = 0;
  const gofmt::Instant clockReading = sys_days{2025y / December / 31} + 23h + 59min + 59s + 500ms;
  auto url = Presign(request, [&] {
    ++reads;
    return clockReading;
  });
  ASSERT_OK(url);
  EXPECT_EQ(reads, 1);
  EXPECT_NE(url->find("&X-Amz-Date=20251231T235959Z&"), std::string::npos) << *url;
}

TEST(PresignTest, ZeroInstantWithoutAClockSignsTheCurrentTime) {
  Request request = validRequest();
  request.Now = gofmt::Instant{};
  const auto before = floor<seconds>(system_clock::now());
  auto url = Presign(request);
  const auto after = floor<seconds>(system_clock::now());
  ASSERT_OK(url);
  const size_t at = url->find("X-Amz-Date=");
  ASSERT_NE(at, std::string::npos);
  const std::string stamp = url->substr(at + 11, 16);
  auto stampOf = [](sys_seconds t) { return fmt::format("{:%Y%m%dT%H%M%SZ}", t); };
  EXPECT_TRUE(stamp == stampOf(before) || stamp == stampOf(after)) << stamp;
}

// Each thread remembers its last endpoint; a change of endpoint, to a good
// or a bad one, must never sign with the one before.
TEST(PresignTest, FollowsEveryChangeOfEndpoint) {
  const std::pair<std::string, std::string> sequence[] = {
      {"http://a.test:9000", "http://a.test:9000/"},
      {"https://b.test", "https://b.test/"},
      {"ftp://a.test:9000", ""},
      {"http://a.test:9000", "http://a.test:9000/"},
      {"http://a.test:9000", "http://a.test:9000/"},
      {"http://a.test:9001", "http://a.test:9001/"},
  };
  for (const auto& [endpoint, prefix] : sequence) {
    Request request = validRequest();
    request.Endpoint = endpoint;
    auto url = Presign(request, unreadClock);
    if (prefix.empty()) {
      EXPECT_FALSE(url.has_value()) << endpoint;
    } else {
      ASSERT_OK(url) << endpoint << ": " << url.error().text();
      EXPECT_TRUE(url->starts_with(prefix + "photos/")) << *url;
    }
  }
}

TEST(PresignTest, ManyThreadsAtOnceAgree) {
  const Request request = validRequest();
  auto first = Presign(request, unreadClock);
  ASSERT_OK(first);
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto url = Presign(request, unreadClock);
        if (!url || *url != *first) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace orvel::objectlink

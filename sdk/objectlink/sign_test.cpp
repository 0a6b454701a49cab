// Tests of the signing pieces: percent-encoding and the signed query against AWS's documented presigned-URL example.
#include "sdk/base/testing/ok.h"
#include "sdk/objectlink/sign.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/objectlink/encode.h"

namespace orvel::objectlink {
namespace {

using namespace std::chrono;

struct EncodeCase {
  std::string text;
  std::string inPath;   // slash = false
  std::string inQuery;  // slash = true
};

TEST(EncodeTest, CopiesUnreservedAndEscapesEveryOtherByte) {
  const EncodeCase cases[] = {
      {"", "", ""},
      {"AZaz09-._~", "AZaz09-._~", "AZaz09-._~"},
      {"a/b/", "a/b/", "a%2Fb%2F"},
      {"with blank", "with%20blank", "with%20blank"},
      {"+=&?#%", "%2B%3D%26%3F%23%25", "%2B%3D%26%3F%23%25"},
      {"!'()*", "%21%27%28%29%2A", "%21%27%28%29%2A"},
      {"\xC3\xA9", "%C3%A9", "%C3%A9"},                  // é, byte by byte
      {"\xE2\x82\xAC/x", "%E2%82%AC/x", "%E2%82%AC%2Fx"},  // €
      {std::string("\x00\x7F\xFF", 3), "%00%7F%FF", "%00%7F%FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.text, false), c.inPath) << c.text;
    EXPECT_EQ(Encode(c.text, true), c.inQuery) << c.text;
  }
}

TEST(EncodeTest, AppendsToWhatIsThere) {
  std::string out = "/bucket/";
  EncodeTo(out, "a b", false);
  EXPECT_EQ(out, "/bucket/a%20b");
}

// The example of AWS's "Authenticating Requests: Using Query Parameters"
// (Signature Version 4): GET /test.txt of examplebucket, valid one day.
constexpr std::string_view kExampleAccessKey = "AKIAIOSFODNN7EXAMPLE";
constexpr std::string_view kExampleSecretKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
const gofmt::Instant kExampleInstant = sys_days{2013y / May / 24};
constexpr std::string_view kExampleQuery =
    "X-Amz-Algorithm=AWS4-HMAC-SHA256"
    "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
    "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
    "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404";

Result<std::string> signExample() {
  return Sign("GET", "examplebucket.s3.amazonaws.com", "/test.txt", kExampleAccessKey, kExampleSecretKey, "us-east-1",
              kExampleInstant, 86400);
}

TEST(SignTest, AwsDocumentedPresignedUrlExample) {
  auto query = signExample();
  ASSERT_OK(query);
  EXPECT_EQ(*query, kExampleQuery);
}

TEST(SignTest, DropsTheFractionOfTheInstant) {
  auto query = Sign("GET", "examplebucket.s3.amazonaws.com", "/test.txt", kExampleAccessKey, kExampleSecretKey,
                    "us-east-1", kExampleInstant + nanoseconds(999'999'999), 86400);
  ASSERT_OK(query);
  EXPECT_EQ(*query, kExampleQuery);
}

TEST(SignTest, WritesEveryFieldOfTheStampWithLeadingZeros) {
  const gofmt::Instant instant = sys_days{2024y / January / 5} + 9h + 8min + 7s;
  auto query = Sign("PUT", "h", "/b/k", "AK", "SK", "eu-west-3", instant, 5);
  ASSERT_OK(query);
  EXPECT_NE(query->find("&X-Amz-Credential=AK%2F20240105%2Feu-west-3%2Fs3%2Faws4_request&"), std::string::npos)
      << *query;
  EXPECT_NE(query->find("&X-Amz-Date=20240105T090807Z&X-Amz-Expires=5&"), std::string::npos) << *query;
}

TEST(SignTest, EveryInputChangesTheSignature) {
  auto base = signExample();
  ASSERT_OK(base);
  const std::string baseSignature = base->substr(base->rfind('=') + 1);
  const std::vector<Result<std::string>> variants = {
      Sign("PUT", "examplebucket.s3.amazonaws.com", "/test.txt", kExampleAccessKey, kExampleSecretKey, "us-east-1",
           kExampleInstant, 86400),
      Sign("GET", "examplebucket.s3.amazonaws.com:443", "/test.txt", kExampleAccessKey, kExampleSecretKey, "us-east-1",
           kExampleInstant, 86400),
      Sign("GET", "examplebucket.s3.amazonaws.com", "/test.txT", kExampleAccessKey, kExampleSecretKey, "us-east-1",
           kExampleInstant, 86400),
      Sign("GET", "examplebucket.s3.amazonaws.com", "/test.txt", "AKIAIOSFODNN7EXAMPLF", kExampleSecretKey, "us-east-1",
           kExampleInstant, 86400),
      Sign("GET", "examplebucket.s3.amazonaws.com", "/test.txt", kExampleAccessKey,
           "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEZ", "us-east-1", kExampleInstant, 86400),
      Sign("GET", "examplebucket.s3.amazonaws.com", "/test.txt", kExampleAccessKey, kExampleSecretKey, "us-east-2",
           kExampleInstant, 86400),
      Sign("GET", "examplebucket.s3.amazonaws.com", "/test.txt", kExampleAccessKey, kExampleSecretKey, "us-east-1",
           kExampleInstant + 1s, 86400),
      Sign("GET", "examplebucket.s3.amazonaws.com", "/test.txt", kExampleAccessKey, kExampleSecretKey, "us-east-1",
           kExampleInstant, 86399),
  };
  for (size_t i = 0; i < variants.size(); ++i) {
    ASSERT_OK(variants[i]) << i;
    EXPECT_NE(variants[i]->substr(variants[i]->rfind('=') + 1), baseSignature) << "variant " << i;
  }
}

TEST(SignTest, ManyThreadsAtOnceAgree) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < kRounds; ++i) {
        auto query = signExample();
        if (!query || *query != kExampleQuery) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace orvel::objectlink

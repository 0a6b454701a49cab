// Links that the program bucketlink issues, used against a real
// S3-compatible server that checks Signature Version 4: the npm package
// @20minutes/s3rver, started on loopback by testdata/s3_server.js with the
// bucket's link credential registered. The server must take a PUT and then
// a GET through the links, give back the bytes written, and refuse a link
// whose signature was changed, whose lifetime has passed, or that was
// signed with another secret.
//
// Node.js and the package must be installed (scripts/install-deps runs
// npm ci in testdata/); without them the test fails and says so.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "modules/minio/bucketlink/link_key.h"
#include "modules/minio/bucketlink/server.h"
#include "modules/minio/bucketlink/testing/link_files.h"
#include "orvel-node/module_pipes.h"
#include "orvel-node/runtime.h"
#include "sdk/base/testing/ok.h"
#include "sdk/json/value.h"

namespace orvel::bucketlink {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

const std::string kProgram = BUCKETLINK_PROGRAM;
const std::string kNode = ORVEL_NODE_PROGRAM;
const std::string kPeerDir = BUCKETLINK_S3_DIR;
const std::string kBucket = "reports";
const std::string kSecret = "link-secret-of-reports/+=";

struct HttpAnswer {
  long status = 0;
  std::string body;
  std::string failure;  // set when no answer came at all
};

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct Upload {
  const std::string* bytes;
  size_t at = 0;
};

size_t supply(char* buffer, size_t size, size_t count, void* in) {
  auto* up = static_cast<Upload*>(in);
  const size_t n = std::min(size * count, up->bytes->size() - up->at);
  std::memcpy(buffer, up->bytes->data() + up->at, n);
  up->at += n;
  return n;
}

// One request with libcurl; `body` is sent with PUT.
HttpAnswer request(const std::string& method, const std::string& url, const std::string& body = "") {
  HttpAnswer answer;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    answer.failure = "curl_easy_init failed";
    return answer;
  }
  Upload upload{&body};
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  if (method == "PUT") {
    curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, supply);
    curl_easy_setopt(curl.get(), CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  const CURLcode code = curl_easy_perform(curl.get());
  curl_slist_free_all(headers);
  if (code != CURLE_OK) {
    answer.failure = curl_easy_strerror(code);
    return answer;
  }
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

class S3LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kPeerDir + "/node_modules/@20minutes/s3rver/package.json"))
        << "the S3 server package is not installed: run scripts/install-deps (or npm ci --prefix " << kPeerDir << ")";
    std::filesystem::create_directory(files_.dir() + "/store");
    auto peer = node::ModulePipes::Spawn(
        kNode, {kPeerDir + "/s3_server.js", files_.dir() + "/store", kBucket, LinkKeyID(kBucket)},
        {{"S3_LINK_SECRET", kSecret}});
    ASSERT_OK(peer) << "cannot start Node.js (" << kNode << "): " << peer.error().text();
    peer_ = std::move(*peer);
    auto line = peer_->Next(15000ms);
    ASSERT_TRUE(line) << "the S3 server did not say its port";
    auto said = json::Parse(*line);
    ASSERT_TRUE(said && said->contains("port")) << *line;
    port_ = (*said)["port"].get<int>();

    files_.WriteConfig(fmt::format(R"({{"scheme":"http","at":"127.0.0.1","port":"{}"}})", port_));
    files_.WriteSecret(kBucket, kSecret + "\n");
    files_.WriteGrants(R"({"given":[{"from":"app","values":{"shares":[{"to":"viewer","methods":["get"]}]},)"
                       R"("derived":{"bucket":"reports"}}]})");
    ASSERT_OK(runtime_.Start("bucketlink", kProgram, {},
                             {{"BUCKETLINK_CONFIG", files_.configPath()},
                              {"ORVEL_MINIO_LINKS", files_.linksDir()},
                              {"ORVEL_RECEIVES", files_.receives()}}));
  }

  void TearDown() override {
    if (peer_) {
      peer_->CloseInput();
      (void)peer_->Wait();
    }
  }

  // A link the program issues to `caller`.
  std::string link(const std::string& caller, const std::string& method, const std::string& key) {
    auto got = runtime_.CallTool(
        "bucketlink", "bucketlink.link",
        json::Value{{"bucket", kBucket}, {"key", key}, {"method", method}, {"seconds", 60}}.dump(), caller);
    EXPECT_OK(got);
    if (!got) return "";
    EXPECT_FALSE(got->isError) << got->text;
    auto answer = json::Parse(got->text);
    EXPECT_OK(answer) << got->text;
    return answer ? (*answer)["link"].get<std::string>() : "";
  }

  void expectRefused(const HttpAnswer& got, const std::string& code, const std::string& what) {
    EXPECT_EQ(got.failure, "") << what;
    EXPECT_EQ(got.status, 403) << what << ": " << got.body;
    EXPECT_NE(got.body.find("<Code>" + code + "</Code>"), std::string::npos) << what << ": " << got.body;
  }

  testing::LinkFiles files_;
  std::unique_ptr<node::ModulePipes> peer_;
  int port_ = 0;
  node::Runtime runtime_;
};

const std::string kKey = "2025/summary of march+v1.bin";

std::string someBytes() {
  std::string bytes = "the report\n";
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i * 7 % 256);
  return bytes;
}

TEST_F(S3LinkTest, TheStoreTakesAPutAndGivesTheBytesBackThroughTheLinks) {
  const std::string bytes = someBytes();
  const std::string put = link("node-a.app", "put", kKey);
  ASSERT_TRUE(put.starts_with(fmt::format("http://127.0.0.1:{}/reports/2025/summary%20of%20march%2Bv1.bin?", port_)))
      << put;
  HttpAnswer stored = request("PUT", put, bytes);
  ASSERT_EQ(stored.failure, "");
  ASSERT_EQ(stored.status, 200) << stored.body;

  // Read back by a module the consumer shares the bucket with.
  HttpAnswer read = request("GET", link("node-b.viewer", "get", kKey));
  ASSERT_EQ(read.failure, "");
  EXPECT_EQ(read.status, 200) << read.body;
  EXPECT_TRUE(read.body == bytes) << "the bytes read differ from those written";
}

TEST_F(S3LinkTest, TheStoreRefusesALinkWhoseSignatureWasChanged) {
  ASSERT_EQ(request("PUT", link("node-a.app", "put", kKey), "x").status, 200);
  std::string get = link("node-a.app", "get", kKey);
  ASSERT_EQ(request("GET", get).status, 200) << "the untouched link works";
  char& last = get.back();
  last = last == '0' ? '1' : '0';
  expectRefused(request("GET", get), "SignatureDoesNotMatch", "a changed signature");

  // A link for GET does not serve a PUT either.
  expectRefused(request("PUT", link("node-a.app", "get", kKey), "y"), "SignatureDoesNotMatch", "GET link used to PUT");
}

TEST_F(S3LinkTest, TheStoreRefusesALinkSignedWithAnotherSecret) {
  ASSERT_EQ(request("PUT", link("node-a.app", "put", kKey), "x").status, 200);
  // The secret file is read on every call: the next link carries the new one.
  files_.WriteSecret(kBucket, "a secret the store does not know");
  expectRefused(request("GET", link("node-a.app", "get", kKey)), "SignatureDoesNotMatch", "another secret");
  files_.WriteSecret(kBucket, kSecret);
  EXPECT_EQ(request("GET", link("node-a.app", "get", kKey)).status, 200);
}

TEST_F(S3LinkTest, TheStoreRefusesALinkWhoseLifetimeHasPassed) {
  ASSERT_EQ(request("PUT", link("node-a.app", "put", kKey), "x").status, 200);
  // The same server code as the program's, on a clock of the test's own.
  Instant signedAt = time_point_cast<nanoseconds>(system_clock::now());
  Server srv(
      files_.configPath(), files_.linksDir(), files_.receives(), [&] { return signedAt; },
      [] { return Result<SeatRecords>(SeatRecords{}); });
  auto linkAt = [&](Instant at, int seconds) {
    signedAt = at;
    auto got = srv.Link("node-a.app", {{"bucket", kBucket}, {"key", kKey}, {"method", "get"}, {"seconds", seconds}});
    EXPECT_OK(got);
    return got ? (*got)["link"].get<std::string>() : "";
  };
  const Instant now = time_point_cast<nanoseconds>(system_clock::now());
  EXPECT_EQ(request("GET", linkAt(now - 5min, 600)).status, 200) << "a link signed 5 minutes ago for 10 still lives";
  expectRefused(request("GET", linkAt(now - 11min, 600)), "AccessDenied", "signed 11 minutes ago for 10");
  expectRefused(request("GET", linkAt(now - 2s, 1)), "AccessDenied", "a second's link two seconds on");
}

}  // namespace
}  // namespace orvel::bucketlink

// Compares Presign's links byte for byte with those of the npm package aws4,
// an independent and widely used AWS Signature Version 4 signer, run by
// testdata/aws4_presign.js under Node.js. Node and the package must be
// installed (npm ci --prefix sdk/objectlink/testdata); without them the test
// fails and says so.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/base/testing/ok.h"
#include "sdk/json/value.h"
#include "sdk/objectlink/presign.h"

extern char** environ;

namespace orvel::objectlink {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

struct CrossCase {
  std::string method;
  std::string endpoint;
  std::string scheme;  // what the link must begin with
  std::string host;    // host and port as the endpoint writes them
  std::string bucket;
  std::string key;
  std::string accessKey;
  std::string secretKey;
  std::string region;
  gofmt::Instant now;
  nanoseconds expires;
};

const gofmt::Instant kDay = sys_days{2025y / March / 14};

std::vector<CrossCase> crossCases() {
  return {
      {"GET", "http://127.0.0.1:9000", "http", "127.0.0.1:9000", "photos", "a.jpg", "link0123456789abcdef",
       "plainsecret", "", kDay + 12h, 300s},
      {"PUT", "http://127.0.0.1:9000", "http", "127.0.0.1:9000", "photos", "a.jpg", "link0123456789abcdef",
       "plainsecret", "", kDay + 12h, 300s},
      {"GET", "https://minio.internal:9443/ignored/path?x=1", "https", "minio.internal:9443", "reports",
       "2025/03/summary.pdf", "AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1",
       kDay + 23h + 59min + 59s, 600s},
      {"PUT", "HTTPS://Store.Example.COM", "https", "Store.Example.COM", "uploads", "with blank/and+plus=equals.txt",
       "link00aa11bb22cc33dd", "se cret+with=signs/and/slashes", "eu-central-1", kDay + 1h, 1s},
      {"GET", "http://localhost:80", "http", "localhost:80", "my.bucket-1",
       "\xC3\xBCnic\xC3\xB6"
       "de/\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.bin",
       "link/with/slash",
       "s\xC3\xA9"
       "cr\xC3\xA9t-\xE2\x82\xAC",
       "minio-local", kDay, 90'700ms},
      {"PUT", "http://[::1]:9000", "http", "[::1]:9000", "b", "k", "AK", "SK", "ap-southeast-2",
       sys_days{2030y / December / 31} + 23h + 59min + 59s, 59s},
      {"GET", "http://store:9000", "http", "store:9000", "b", "reserved!'()*;,:@&$#?[]%41~._-", "AK+=", "SK", "",
       kDay + 7h + 6min + 5s, 123s},
      {"PUT", "http://store:9000", "http", "store:9000", "b", "trailing/slash/", "AK",
       "\t leading and trailing blanks \t", "us-west-2", kDay + 500ms, 2s},
      {"GET", "https://user:password@s3.store.test:443/", "https", "s3.store.test:443", "logs", "//double//slashes",
       "AK", "SK", "", sys_days{2001y / September / 9} + 1h + 46min + 40s, 10min},
      {"PUT", "http://127.0.0.2:39000", "http", "127.0.0.2:39000", "x", "a b c", "A K", "S K", "us-east-1", kDay + 13h,
       299'999ms},
  };
}

// Runs `argv` and returns its exit status and all it wrote on standard
// output and standard error.
struct RunResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string output;
  std::string failure;  // why it could not be started, if it could not
};

RunResult run(const std::vector<std::string>& args) {
  RunResult result;
  int fds[2];
  if (pipe(fds) != 0) {
    result.failure = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    result.failure = std::string("cannot start ") + args[0] + ": " + std::strerror(spawned);
    return result;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  return result;
}

TEST(Aws4CrossCheckTest, LinksAreByteIdenticalToAws4s) {
  const std::vector<CrossCase> cases = crossCases();
  json::Value input = json::Value::array();
  std::vector<std::string> ours;
  for (const auto& c : cases) {
    Request request;
    request.Method = c.method;
    request.Endpoint = c.endpoint;
    request.Bucket = c.bucket;
    request.Key = c.key;
    request.AccessKey = c.accessKey;
    request.SecretKey = c.secretKey;
    request.Region = c.region;
    request.Expires = c.expires;
    request.Now = c.now;
    auto url = Presign(request, [] { return gofmt::Instant{}; });
    ASSERT_OK(url) << c.endpoint << " " << c.key << ": " << url.error().text();
    ours.push_back(*url);
    input.push_back({
        {"method", c.method},
        {"scheme", c.scheme},
        {"host", c.host},
        {"bucket", c.bucket},
        {"key", c.key},
        {"accessKey", c.accessKey},
        {"secretKey", c.secretKey},
        {"region", c.region},
        {"epochSeconds", floor<seconds>(c.now).time_since_epoch().count()},
        {"seconds", duration_cast<seconds>(c.expires).count()},
    });
  }

  const RunResult node = run({ORVEL_NODE_PROGRAM, ORVEL_AWS4_SCRIPT, input.dump()});
  ASSERT_TRUE(node.failure.empty()) << node.failure
                                    << "\nNode.js is needed for this test: install it (Debian package nodejs).";
  ASSERT_NE(node.status, 3) << node.output << "\nInstall the signer: npm ci --prefix " ORVEL_AWS4_DIR;
  ASSERT_EQ(node.status, 0) << ORVEL_AWS4_SCRIPT " failed:\n" << node.output;

  auto theirs = json::Parse(node.output);
  ASSERT_OK(theirs) << theirs.error().text() << "\n" << node.output;
  ASSERT_TRUE(theirs->is_array());
  ASSERT_EQ(theirs->size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    ASSERT_TRUE((*theirs)[i].is_string());
    EXPECT_EQ(ours[i], (*theirs)[i].get<std::string>())
        << "case " << i << ": " << cases[i].method << " " << cases[i].endpoint << " key " << cases[i].key;
  }
}

}  // namespace
}  // namespace orvel::objectlink

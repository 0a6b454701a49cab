// Ten thousand tool calls in flight at once in bucketlink (a thousand
// under a sanitizer). Every call comes
// from a module a seat share names, so each needs the seat holders, which
// the runtime (this test) holds back until the last call and a ping sent
// among them have been read: all ten thousand wait together. The ping is
// the reader's own and is answered while they wait; then every call is
// answered once, with a link. The figure gives the time, where the ping's
// answer came among the others, and the program's peak memory and threads.
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "modules/minio/bucketlink/testing/link_files.h"
#include "reliability/child.h"
#include "reliability/scale.h"
#include "sdk/json/value.h"

namespace orvel::reliability {
namespace {

using namespace std::chrono_literals;

constexpr int kCalls = Sized(10000, 1000);
constexpr char kHoldersState[] = "orvel-delivery-assigner.seat-holders";

TEST(CallsInFlight, TenThousandCallsWaitingTogetherAreAllAnsweredAndAPingAmongThemAtOnce) {
  bucketlink::testing::LinkFiles files;
  files.WriteConfig(R"({"scheme":"http","at":"127.0.0.1","port":"9000"})");
  files.WriteSecret("photos", "a-secret-of-photos\n");
  files.WriteGrants(R"({"given":[{"from":"app","node":"node-a","values":{"shares":[)"
                    R"({"to":"seat:readers","methods":["get"]}]},"derived":{"bucket":"photos"}}]})");
  auto started = Child::Start(BUCKETLINK_PROGRAM, {{"ORVEL_SERVED_MODULE", "bucketlink"},
                                                   {"BUCKETLINK_CONFIG", files.configPath()},
                                                   {"ORVEL_MINIO_LINKS", files.linksDir()},
                                                   {"ORVEL_RECEIVES", files.receives()}});
  ASSERT_TRUE(started) << started.error().text();
  Child& child = **started;

  const auto begun = std::chrono::steady_clock::now();
  std::atomic<bool> allSent = false;
  std::thread writer([&] {
    std::string input;
    for (int i = 0; i < kCalls; ++i) {
      input += fmt::format(
          R"({{"jsonrpc":"2.0","id":"call-{}","method":"tools/call","params":{{"name":"bucketlink.link",)"
          R"("arguments":{{"bucket":"photos","key":"k{}.jpg","method":"get"}},"_meta":{{"orvel/caller":"node-b.viewer"}}}}}})"
          "\n",
          i, i);
      if (i == kCalls / 2)
        input += R"({"jsonrpc":"2.0","id":"middle","method":"ping"})"
                 "\n";
    }
    // The last line proves the reader got past every call.
    input += R"({"jsonrpc":"2.0","id":"last","method":"ping"})"
             "\n";
    EXPECT_TRUE(child.Write(input));
    allSent = true;
  });

  std::map<std::string, int> answered;
  int answersBeforeMiddle = -1;
  int links = 0, failures = 0;
  bool lastPing = false;
  std::string heldKeys;  // the id of the listing held back
  bool released = false;
  ProcessStatus peak;
  const auto deadline = begun + 60s;
  while (links + failures < kCalls && std::chrono::steady_clock::now() < deadline) {
    if (!released && !heldKeys.empty() && lastPing && answersBeforeMiddle >= 0) {
      // Every call is in: the program's threads show how many wait.
      if (auto s = StatusOf(child.pid())) peak = *s;
      ASSERT_TRUE(child.Write(fmt::format(R"({{"jsonrpc":"2.0","id":"{}","result":["readers"]}})"
                                          "\n",
                                          heldKeys)));
      released = true;
    }
    auto line = child.ReadLine(1000ms);
    if (!line) {
      ASSERT_FALSE(child.OutputEnded()) << child.Stderr();
      continue;
    }
    auto v = json::Parse(*line);
    ASSERT_TRUE(v && v->is_object()) << "a line written half: " << *line;
    if (v->contains("method")) {  // the program asks the runtime
      const std::string method = (*v)["method"];
      const std::string id = (*v)["id"];
      if (method == "orvel/state.keys") {
        EXPECT_TRUE(heldKeys.empty()) << "the seat holders were listed twice";
        heldKeys = id;
      } else if (method == "orvel/state.get") {
        ASSERT_TRUE(child.Write(fmt::format(
            R"({{"jsonrpc":"2.0","id":"{}","result":{{"key":"readers","revision":1,"value":)"
            R"({{"v":1,"seat":"readers","scope":"node","holders":[{{"module":"viewer","node":"node-b"}}]}}}}}})"
            "\n",
            id)));
      } else {
        ADD_FAILURE() << "an unlooked-for request: " << *line;
      }
      continue;
    }
    const std::string id = (*v)["id"];
    EXPECT_EQ(++answered[id], 1) << "answered twice: " << id;
    if (id == "middle") {
      answersBeforeMiddle = links + failures;
    } else if (id == "last") {
      lastPing = true;
    } else {
      const auto& result = (*v)["result"];
      if (result.value("isError", false)) {
        ++failures;
        ADD_FAILURE() << *line;
      } else {
        ++links;
      }
    }
  }
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  writer.join();
  // The peak of the program's whole life, read before it ends.
  auto last = StatusOf(child.pid());
  ASSERT_TRUE(last);
  child.CloseInput();
  EXPECT_EQ(child.Wait(10s), 0) << child.Stderr();

  EXPECT_TRUE(allSent);
  EXPECT_EQ(links, kCalls);
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(released);
  // Nothing could be answered before the holders came, so the ping in the
  // middle comes before every call's answer, the last one's included.
  EXPECT_EQ(answersBeforeMiddle, 0);
  EXPECT_GT(peak.threads, 1);
  std::printf(
      "[figure] %d calls in flight: all answered in %.1f s; the ping sent among them answered after %d of "
      "them; %lld threads while they waited, peak RSS %lld MB\n",
      kCalls, took, answersBeforeMiddle, static_cast<long long>(peak.threads), static_cast<long long>(last->hwm >> 20));
}

}  // namespace
}  // namespace orvel::reliability

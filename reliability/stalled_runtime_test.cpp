// A runtime that stops reading bucketlink's output for a while and goes on
// sending calls. What waits for the output is bounded, so the program stops
// reading its input instead of filling memory: its resident memory while
// stalled stays within that bound and a margin over what it used before.
// Once the runtime reads again, every call and ping is answered once.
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
#include "sdk/stdio/internal/session.h"

namespace orvel::reliability {
namespace {

using namespace std::chrono_literals;

// Some 20 MB of answers (5 MB under a sanitizer), far more than the pipe
// and the output bound together.
constexpr int kRounds = Sized(20000, 5000);
// Room for the threads and answers of the calls already read when the
// output filled, over the output bound itself (a sanitizer's threads cost
// more).
constexpr std::int64_t kMargin = std::int64_t{Sized(8, 256)} << 20;
// How long the writer must have made no progress to count as held up.
constexpr auto kStill = 300ms;

std::string call(int i) {
  return fmt::format(
      R"({{"jsonrpc":"2.0","id":"call-{}","method":"tools/call","params":{{"name":"bucketlink.link",)"
      R"("arguments":{{"bucket":"photos","key":"k{}.jpg","method":"get"}},"_meta":{{"orvel/caller":"node-a.app"}}}}}})"
      "\n",
      i, i);
}

// Stalls the runtime's reading under `kRounds` calls, each followed by a
// ping when `pings`, and checks the memory while stalled and every answer
// after.
void stallUnder(const char* name, bool pings) {
  bucketlink::testing::LinkFiles files;
  files.WriteConfig(R"({"scheme":"http","at":"127.0.0.1","port":"9000"})");
  files.WriteSecret("photos", "a-secret-of-photos\n");
  files.WriteGrants(
      R"({"given":[{"from":"app","node":"node-a","values":{"shares":[]},"derived":{"bucket":"photos"}}]})");
  auto started = Child::Start(BUCKETLINK_PROGRAM, {{"ORVEL_SERVED_MODULE", "bucketlink"},
                                                   {"BUCKETLINK_CONFIG", files.configPath()},
                                                   {"ORVEL_MINIO_LINKS", files.linksDir()},
                                                   {"ORVEL_RECEIVES", files.receives()}});
  ASSERT_TRUE(started) << started.error().text();
  Child& child = **started;

  // What the program uses once it has answered a call and a ping.
  ASSERT_TRUE(child.Write(call(-1) + R"({"jsonrpc":"2.0","id":"warm","method":"ping"})"
                                     "\n"));
  for (int seen = 0; seen < 2;) {
    auto line = child.ReadLine(10s);
    ASSERT_TRUE(line) << child.Stderr();
    ++seen;
  }
  auto before = StatusOf(child.pid());
  ASSERT_TRUE(before);

  std::atomic<std::int64_t> written = 0;
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int i = 0; i < kRounds; ++i) {
      std::string round = call(i);
      if (pings)
        round += fmt::format(R"({{"jsonrpc":"2.0","id":"ping-{}","method":"ping"}})"
                             "\n",
                             i);
      if (!child.Write(round)) break;
      written += static_cast<std::int64_t>(round.size());
    }
    done = true;
  });

  // Stalled: nothing is read until the writer is held up, or has sent all
  // (a program that never stops reading). Memory is sampled all along.
  std::int64_t mostStalled = 0, threadsStalled = 0;
  auto lastProgress = std::chrono::steady_clock::now();
  std::int64_t lastWritten = -1;
  const auto deadline = lastProgress + 20s;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    if (auto s = StatusOf(child.pid())) {
      mostStalled = std::max(mostStalled, s->rss);
      threadsStalled = std::max(threadsStalled, s->threads);
    }
    const auto now = std::chrono::steady_clock::now();
    if (written != lastWritten) {
      lastWritten = written;
      lastProgress = now;
    } else if (now - lastProgress >= kStill) {
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  const bool heldUp = !done;

  // Reading again: everything comes, once. The input stays open until then,
  // as a live runtime's does: calls still running when it ends are not
  // waited for.
  std::map<std::string, int> answered;
  int calls = 0, pinged = 0;
  while (calls < kRounds || pinged < (pings ? kRounds : 0)) {
    auto line = child.ReadLine(10s);
    ASSERT_TRUE(line) << "no answer for 10 s, " << calls << " calls and " << pinged << " pings answered";
    auto v = json::Parse(*line);
    ASSERT_TRUE(v && v->is_object()) << "a line written half: " << *line;
    const std::string id = (*v)["id"];
    EXPECT_EQ(++answered[id], 1) << "answered twice: " << id;
    if (id.starts_with("call-")) {
      EXPECT_FALSE((*v)["result"].value("isError", false)) << *line;
      ++calls;
    } else {
      ++pinged;
    }
  }
  writer.join();
  child.CloseInput();
  EXPECT_EQ(child.Wait(10s), 0) << child.Stderr();

  EXPECT_TRUE(heldUp) << "the program read all " << written << " bytes while its output was not read";
  const std::int64_t bound = before->rss + static_cast<std::int64_t>(stdio::Session::kMostPending) + kMargin;
  EXPECT_LE(mostStalled, bound) << "resident while stalled: " << (mostStalled >> 20)
                                << " MB, before: " << (before->rss >> 20) << " MB, threads: " << threadsStalled;
  EXPECT_EQ(calls, kRounds);
  EXPECT_EQ(pinged, pings ? kRounds : 0);
  std::printf(
      "[figure] stalled runtime, %s: RSS %lld MB before, at most %lld MB while stalled (bound %lld MB), "
      "%lld threads; then %d calls and %d pings answered, none lost or twice\n",
      name, static_cast<long long>(before->rss >> 20), static_cast<long long>(mostStalled >> 20),
      static_cast<long long>(bound >> 20), static_cast<long long>(threadsStalled), calls, pinged);
}

TEST(StalledRuntime, CallsAndPingsStopTheReadingWithinTheBound) { stallUnder("calls and pings", true); }

// Calls alone once kept the reader going: it stopped only for its own
// answers, and the calls' blocked tasks grew to 10,000 threads (some 500 MB).
TEST(StalledRuntime, CallsAloneStopTheReadingWithinTheBound) { stallUnder("calls only", false); }

}  // namespace
}  // namespace orvel::reliability

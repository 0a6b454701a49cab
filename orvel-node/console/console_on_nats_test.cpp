// The console of `orvel-node --nats URL --http ADDR` on a real nats-server:
// its live stream carries the keeper's seat events of every node, each
// once, those told by a keeper on another node included. node-a runs the
// program with its console, serving the demo module under the keeper's
// name; node-b, a runtime of this process, runs the real keeper, which
// raises the findings the test writes. Skipped when nats-server is not
// installed.
#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "modules/orvel-conditions/keeper/keeper_testing.h"
#include "orvel-node/jetstream/testing/nats_server.h"
#include "orvel-node/module_pipes.h"
#include "orvel-node/natsbus/testing/node_on_server.h"
#include "orvel-node/runtime.h"
#include "sdk/base/testing/ok.h"

namespace orvel::console {
namespace {

using namespace std::chrono_literals;
using conditions::testing::Encoded;
using conditions::testing::MakeFinding;
using node::jetstream::testing::NatsServer;
using node::natsbus::testing::NodeOnServer;

constexpr auto kWait = 20000ms;

// Counts the non-overlapping occurrences of `part` in `text`.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The event stream of a console, read on a thread of its own until told to stop.
class Stream {
 public:
  explicit Stream(int port)
      : reader_([this, port] {
          httplib::Client c("127.0.0.1", port);
          c.Get("/api/events", [this](const char* data, std::size_t n) {
            std::lock_guard lock(mu_);
            seen_.append(data, n);
            return !stop_.load();
          });
        }) {}
  ~Stream() {
    stop_ = true;
    reader_.join();  // ends at the next keep-alive at the latest
  }
  std::string Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  bool AwaitCount(const std::string& part, std::size_t n, std::chrono::milliseconds within = kWait) {
    for (auto until = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < until;) {
      if (Count(Seen(), part) >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  std::mutex mu_;
  std::string seen_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// orvel-node on node-a with its console, serving the demo module under the
// keeper's name, on the server at `url`; the console's port in `port`.
std::unique_ptr<node::ModulePipes> ConsoleOn(const std::string& url, int& port) {
  auto program = node::ModulePipes::Spawn(ORVEL_NODE_PROGRAM,
                                          {"--nats", url, "--nats-wait", "--node", "node-a", "--http", "127.0.0.1:0", "--module",
                                           "orvel-conditions", "--", ORVEL_NODE_DEMO},
                                          {});
  EXPECT_OK(program);
  if (!program) return nullptr;
  auto ready = (*program)->Next(10000ms);
  EXPECT_TRUE(ready && ready->starts_with("ready orvel-conditions ")) << ready.value_or("(nothing)");
  auto console = (*program)->Next(10000ms);
  EXPECT_TRUE(console && console->starts_with("console http://127.0.0.1:")) << console.value_or("(nothing)");
  if (!console || !console->starts_with("console http://127.0.0.1:")) return nullptr;
  port = std::stoi(console->substr(std::string_view("console http://127.0.0.1:").size()));
  return std::move(*program);
}

TEST(ConsoleOnNatsTest, TheStreamTellsTheSeatEventsOfEveryNodeOnce) {
  if (std::string why = NatsServer::NotInstalled(); !why.empty()) GTEST_SKIP() << why;
  auto server = NatsServer::Start();
  ASSERT_OK(server);
  int port = 0;
  auto program = ConsoleOn((*server)->Url(), port);
  ASSERT_TRUE(program);
  Stream stream(port);
  ASSERT_TRUE(stream.AwaitCount("event: hello", 1)) << stream.Seen();

  // The keeper on node-b raises a finding: told there, streamed on node-a.
  node::Runtime b(NodeOnServer("node-b", (*server)->Url()));
  ASSERT_OK(b.Start("orvel-conditions", ORVEL_CONDITIONS_PROGRAM));
  health::Finding f = MakeFinding("machine", "node-b", "disk-full");
  ASSERT_OK(b.Put("orvel-self-check.findings", f.Key, Encoded(f)));
  ASSERT_TRUE(stream.AwaitCount("event: condition-raised", 1)) << stream.Seen();
  EXPECT_NE(stream.Seen().find(fmt::format("\"key\":\"{}\"", f.Key)), std::string::npos) << stream.Seen();

  // node-a's own publications come once, not once from the runtime and once from the bus.
  ASSERT_TRUE(program->Send(R"(call orvel-conditions.announce {"n":1})"));
  ASSERT_TRUE(stream.AwaitCount("event: announced", 1)) << stream.Seen();
  // Another module's seat events are not the keeper's.
  ASSERT_OK(b.Start("other", ORVEL_NODE_DEMO));
  ASSERT_OK(b.CallTool("other", "other.announce", R"({"n":2})", "x"));
  ASSERT_TRUE(b.Delete("orvel-self-check.findings", f.Key));
  ASSERT_TRUE(stream.AwaitCount("event: condition-cleared", 1)) << stream.Seen();

  const std::string seen = stream.Seen();
  EXPECT_EQ(Count(seen, "event: announced"), 1u) << seen;
  EXPECT_EQ(Count(seen, "data: {\"n\":1}"), 1u) << seen;
  EXPECT_EQ(Count(seen, "data: {\"n\":2}"), 0u) << seen;
  EXPECT_EQ(Count(seen, "event: condition-raised"), 1u) << seen;
  program->CloseInput();
  EXPECT_OK(program->Wait());
}

TEST(ConsoleOnNatsTest, AConsoleStartedWhileTheServerIsAwayHearsTheSeatEventsOnceItAnswers) {
  if (std::string why = NatsServer::NotInstalled(); !why.empty()) GTEST_SKIP() << why;
  auto server = NatsServer::Start();
  ASSERT_OK(server);
  ASSERT_OK((*server)->Kill());
  int port = 0;
  auto program = ConsoleOn((*server)->Url(), port);
  ASSERT_TRUE(program);
  Stream stream(port);
  ASSERT_TRUE(stream.AwaitCount("event: hello", 1)) << stream.Seen();

  ASSERT_OK((*server)->Restart());
  node::Runtime b(NodeOnServer("node-b", (*server)->Url()));
  ASSERT_OK(b.Start("orvel-conditions", ORVEL_NODE_DEMO));
  // Told until the feed has subscribed: each second at first.
  bool heard = false;
  for (auto until = std::chrono::steady_clock::now() + kWait; !heard && std::chrono::steady_clock::now() < until;) {
    ASSERT_OK(b.CallTool("orvel-conditions", "orvel-conditions.announce", R"({"n":2})", "x"));
    heard = stream.AwaitCount("event: announced", 1, 500ms);
  }
  EXPECT_TRUE(heard) << stream.Seen();
  program->CloseInput();
  EXPECT_OK(program->Wait());
}

}  // namespace
}  // namespace orvel::console

#include "sdk/stdio/tasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "orvel-node/module_pipes.h"
#include "sdk/json/value.h"
#include "sdk/stdio/internal/session.h"

namespace orvel::stdio {
namespace {

using namespace std::chrono_literals;

// Sets a ceiling for one test and puts the default back after it.
class CeilingTest : public ::testing::Test {
 protected:
  void SetUp() override { Tasks::SetCeiling(kCeiling); }
  void TearDown() override { Tasks::SetCeiling(Tasks::kDefaultCeiling); }
  static constexpr int kCeiling = 3;
};

// A gate the tasks wait at until the test opens it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  int mostWaiting = 0;
  int done = 0;

  void Pass() {
    std::unique_lock lock(mu);
    mostWaiting = std::max(mostWaiting, ++waiting);
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    --waiting;
    ++done;
    cv.notify_all();
  }
};

TEST(Tasks, SettingTheCeilingKeepsItAtLeastOne) {
  Tasks::SetCeiling(0);
  EXPECT_EQ(Tasks::Ceiling(), 1);
  Tasks::SetCeiling(7);
  EXPECT_EQ(Tasks::Ceiling(), 7);
  Tasks::SetCeiling(Tasks::kDefaultCeiling);
  EXPECT_EQ(Tasks::Ceiling(), Tasks::kDefaultCeiling);
}

// Tasks handed out in one burst behind blocked ones still run: a thread
// that takes a task wakes the next before it runs its own.
TEST(Tasks, BlockedTasksNeverHoldUpTheTasksQueuedBehindThem) {
  constexpr int kBlocked = 5;
  Gate gate;
  std::atomic<bool> ran{false};
  for (int i = 0; i < kBlocked; ++i) Tasks::Go([&] { gate.Pass(); });
  Tasks::Go([&] {
    std::lock_guard lock(gate.mu);
    ran = true;
    gate.cv.notify_all();
  });
  {
    std::unique_lock lock(gate.mu);
    EXPECT_TRUE(gate.cv.wait_for(lock, 10s, [&] { return ran.load() && gate.waiting == kBlocked; }))
        << gate.waiting << " blocked, the last task ran: " << ran;
    gate.open = true;
    gate.cv.notify_all();
  }
  std::unique_lock lock(gate.mu);
  ASSERT_TRUE(gate.cv.wait_for(lock, 10s, [&] { return gate.done == kBlocked; }));
}

// A flag one thread raises and another waits for.
struct Flag {
  std::mutex mu;
  std::condition_variable cv;
  bool raised = false;
  void Raise() {
    std::lock_guard lock(mu);
    raised = true;
    cv.notify_all();
  }
  bool WaitFor(std::chrono::seconds d) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, d, [&] { return raised; });
  }
};

TEST(Tasks, AwaitingWithNothingQueuedReturnsAtOnce) {
  Flag done;
  Tasks::Go([&] {
    Tasks::AwaitStarted(std::chrono::hours(1));
    done.Raise();
  });
  EXPECT_TRUE(done.WaitFor(10s));
}

// On a pool thread the wait ends once the tasks handed out are taken, or at
// its cap; any other thread is never held up.
TEST_F(CeilingTest, AwaitingEndsOnceTheTasksHandedOutAreTakenOrAtTheCap) {
  Gate gate;
  for (int i = 0; i < kCeiling - 1; ++i) Tasks::Go([&] { gate.Pass(); });
  Flag awaiterRuns, queued, shortWaitDone, longWaitDone;
  std::atomic<bool> queuedRan{false}, opened{false};
  bool queuedRanAfterShortWait = true, returnedBeforeOpening = true;
  Tasks::Go([&] {
    awaiterRuns.Raise();
    queued.WaitFor(10s);
    // No thread is free: the short cap ends the wait, the task still queued.
    Tasks::AwaitStarted(1ms);
    queuedRanAfterShortWait = queuedRan;
    shortWaitDone.Raise();
    Tasks::AwaitStarted(std::chrono::hours(1));
    returnedBeforeOpening = !opened;
    longWaitDone.Raise();
  });
  ASSERT_TRUE(awaiterRuns.WaitFor(10s));
  {
    std::unique_lock lock(gate.mu);
    ASSERT_TRUE(gate.cv.wait_for(lock, 10s, [&] { return gate.waiting == kCeiling - 1; }));
  }
  Tasks::Go([&] { queuedRan = true; });
  queued.Raise();
  ASSERT_TRUE(shortWaitDone.WaitFor(10s));
  EXPECT_FALSE(queuedRanAfterShortWait);
  // The test's own thread is no pool thread: it returns at once, though the
  // queued task still cannot start.
  const auto before = std::chrono::steady_clock::now();
  Tasks::AwaitStarted(std::chrono::seconds(30));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  EXPECT_FALSE(queuedRan);
  {
    std::lock_guard lock(gate.mu);
    opened = true;
    gate.open = true;
    gate.cv.notify_all();
  }
  ASSERT_TRUE(longWaitDone.WaitFor(10s));
  EXPECT_FALSE(returnedBeforeOpening);
  std::unique_lock lock(gate.mu);
  ASSERT_TRUE(gate.cv.wait_for(lock, 10s, [&] { return gate.done == kCeiling - 1 && queuedRan; }));
}

TEST_F(CeilingTest, TasksBeyondTheCeilingWaitForAFreeThreadAndAllRun) {
  constexpr int kTasks = 40;
  Gate gate;
  for (int i = 0; i < kTasks; ++i) Tasks::Go([&] { gate.Pass(); });
  {
    std::unique_lock lock(gate.mu);
    ASSERT_TRUE(gate.cv.wait_for(lock, 10s, [&] { return gate.waiting == kCeiling; }));
  }
  EXPECT_LE(Tasks::Threads(), kCeiling);
  {
    std::lock_guard lock(gate.mu);
    gate.open = true;
    gate.cv.notify_all();
  }
  std::unique_lock lock(gate.mu);
  ASSERT_TRUE(gate.cv.wait_for(lock, 10s, [&] { return gate.done == kTasks; }));
  EXPECT_EQ(gate.mostWaiting, kCeiling);
  EXPECT_LE(Tasks::Threads(), kCeiling);
}

// Calls that wait only for the runtime's answers queue safely: the reader
// routes the answers, so every call finishes with a few threads.
TEST_F(CeilingTest, MoreWaitingCallsThanThreadsAllFinish) {
  constexpr int kCalls = 30;
  Tool asks{"asks", "", std::nullopt, [](const Call&) -> Result<json::Value> {
              auto session = live();
              if (!session) return Fail(session.error());
              auto out = (*session)->ask("orvel/hold", "{}", 30s);
              if (!out) return Fail(out.error());
              return json::Parse(*out);
            }};
  auto pipes = node::ModulePipes::InProcess([asks](int in, int out) { return ServeOn("", {asks}, in, out); });
  ASSERT_TRUE(pipes);
  auto& m = **pipes;
  for (int i = 0; i < kCalls; ++i) {
    m.Send(fmt::format(R"({{"id":{},"method":"tools/call","params":{{"name":"asks"}}}})", i));
  }
  // The runtime answers each request as it comes; answers of the calls come
  // in between.
  int answered = 0, asked = 0;
  while (answered < kCalls) {
    auto text = m.Next();
    ASSERT_TRUE(text) << answered << " of " << kCalls << " calls answered";
    auto parsed = json::Parse(*text);
    ASSERT_TRUE(parsed) << *text;
    const json::Value& line = *parsed;
    if (line.contains("method")) {
      ASSERT_EQ(line["method"], "orvel/hold");
      ++asked;
      m.Send(fmt::format(R"({{"id":"{}","result":{}}})", line["id"].get<std::string>(), asked));
      continue;
    }
    EXPECT_FALSE(line["result"].contains("isError")) << line.dump();
    ++answered;
  }
  EXPECT_EQ(asked, kCalls);
  EXPECT_LE(Tasks::Threads(), kCeiling);
}

}  // namespace
}  // namespace orvel::stdio

// What the runtime keeps of what it sent a module and of its seat
// publications: the latest of each by default, every one when recording;
// a request let go once answered, and one that is never answered failed
// and forgotten once its wait has passed (by an injected clock).
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "orvel-node/runtime.h"
#include "sdk/json/value.h"
#include "sdk/stdio/bus.h"
#include "sdk/stdio/session.h"
#include "sdk/stdio/state.h"
#include "sdk/stdio/watch.h"

namespace orvel::node {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 5000ms;

// A module that hears every event on "inbox.*" and says each on its seat;
// its tool "stuck" returns only once `release` is set.
std::atomic<bool> release{false};

std::vector<stdio::Tool> Tools() {
  return {
      {"echo.stuck", "Waits.", std::nullopt,
       [](const stdio::Call&) -> Result<json::Value> {
         while (!release) std::this_thread::sleep_for(1ms);
         return json::Value("late");
       }},
  };
}

void Attach(Runtime& runtime) {
  ASSERT_FALSE(
      runtime.AttachInProcess("echo", [](int in, int out) { return stdio::ServeOn("echo", Tools(), in, out); }));
  ASSERT_FALSE(stdio::Subscribe("inbox.*", [](const stdio::Envelope& e) {
    return stdio::SeatPublish("orvel.seat.echo.event.heard", e.Body, "");
  }));
}

// Publishes `n` events and waits until each was answered and said again.
void Burst(Runtime& runtime, int n) {
  for (int i = 0; i < n; ++i) ASSERT_FALSE(runtime.Publish("inbox.x", fmt::format(R"({{"n":{}}})", i)));
  ASSERT_TRUE(runtime.WaitUntil([&] { return runtime.PublicationCount() == static_cast<std::size_t>(n); }, kWait))
      << runtime.PublicationCount();
  ASSERT_TRUE(runtime.WaitUntil([&] { return runtime.Waiting() == 0; }, kWait)) << runtime.Waiting();
}

TEST(BoundedLogs, ByDefaultOnlyTheLatestAreKeptAndNothingWaitsOnceAnswered) {
  Options options;
  options.kept = 8;
  Runtime runtime(options);
  Attach(runtime);
  constexpr int kEvents = 300;
  Burst(runtime, kEvents);

  auto sent = runtime.Sent("echo");
  ASSERT_EQ(sent.size(), 8u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].method, "orvel/event");
    EXPECT_TRUE(sent[i].answered) << sent[i].id;
    // The latest, in order: the events' bodies end the burst.
    EXPECT_NE(sent[i].params.find(fmt::format(R"("n":{})", kEvents - 8 + static_cast<int>(i))), std::string::npos)
        << sent[i].params;
  }
  // The module says the events in no fixed order: the log keeps the
  // latest 8 it said, and counts them all.
  EXPECT_EQ(runtime.Publications().size(), 8u);
  EXPECT_EQ(runtime.PublicationCount(), static_cast<std::size_t>(kEvents));
}

TEST(BoundedLogs, LargeRequestsAreKeptWithinTheBytesBound) {
  Runtime runtime(Options{});
  Attach(runtime);
  const std::string big(100 * 1024, 'x');
  constexpr int kEvents = 100;
  for (int i = 0; i < kEvents; ++i) {
    ASSERT_FALSE(runtime.Publish("inbox.x", fmt::format(R"({{"n":{},"pad":"{}"}})", i, big)));
  }
  ASSERT_TRUE(runtime.WaitUntil([&] { return runtime.PublicationCount() == kEvents; }, kWait));
  ASSERT_TRUE(runtime.WaitUntil([&] { return runtime.Waiting() == 0; }, kWait));
  std::size_t bytes = 0;
  auto sent = runtime.Sent("echo");
  for (const auto& r : sent) bytes += r.params.size() + r.result.size();
  EXPECT_LE(bytes, ModuleLink::kMostKeptBytes);
  EXPECT_GT(sent.size(), 30u);  // 4 MiB of 100 KiB events
  EXPECT_LT(sent.size(), static_cast<std::size_t>(kEvents));
  std::size_t published = 0;
  auto publications = runtime.Publications();
  for (const auto& p : publications) published += p.body.size();
  EXPECT_LE(published, ModuleLink::kMostKeptBytes);
  EXPECT_GT(publications.size(), 30u);
}

// The gauge `name` (no labels) on the runtime's metrics page.
double Gauge(Runtime& runtime, const std::string& name) {
  metrics::Exposition out;
  runtime.WriteMetrics(out);
  auto at = out.Text().find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::strtod(out.Text().c_str() + at + name.size() + 2, nullptr);
}

TEST(BoundedLogs, AModuleThatEndsLeavesNoWatchOrSubscriptionBehind) {
  Runtime runtime(Options{});
  Attach(runtime);
  ASSERT_FALSE(stdio::KeptState("notes").Watch("", [](const stdio::StateChange&) { return Error(); }));
  ASSERT_FALSE(stdio::KeptState("other.findings").Watch("", [](const stdio::StateChange&) { return Error(); }));
  // The runtime answers a watch as it files it: the count may lag the answer.
  EXPECT_TRUE(runtime.WaitUntil([&] { return Gauge(runtime, "orvel_node_watches_open") == 2; }, kWait))
      << Gauge(runtime, "orvel_node_watches_open");
  EXPECT_EQ(Gauge(runtime, "orvel_node_modules_running"), 1);
  EXPECT_EQ(runtime.Subscriptions("echo").size(), 1u);
  EXPECT_FALSE(runtime.Stop("echo"));
  EXPECT_EQ(Gauge(runtime, "orvel_node_watches_open"), 0);
  EXPECT_EQ(Gauge(runtime, "orvel_node_modules_running"), 0);
  EXPECT_EQ(runtime.Waiting(), 0u);
}

TEST(BoundedLogs, RecordingKeepsEverything) {
  Options options;
  options.kept = 8;
  options.record = true;
  Runtime runtime(options);
  Attach(runtime);
  constexpr int kEvents = 300;
  Burst(runtime, kEvents);
  std::size_t events = 0;
  for (const auto& s : runtime.Sent("echo")) {
    events += s.method == "orvel/event" ? 1 : 0;
    EXPECT_TRUE(s.answered) << s.method << " " << s.id;
  }
  EXPECT_EQ(events, static_cast<std::size_t>(kEvents));
  EXPECT_EQ(runtime.Sent("echo").front().method, "initialize");
  EXPECT_EQ(runtime.Publications().size(), static_cast<std::size_t>(kEvents));
}

TEST(BoundedLogs, ARequestNeverAnsweredIsFailedAndForgottenOnceItsWaitHasPassed) {
  ManualClock clock;
  std::mutex mu;
  std::vector<std::string> logged;
  Options options;
  options.waits = &clock;
  options.log = [&](std::string_view line) {
    std::lock_guard lock(mu);
    logged.emplace_back(line);
  };
  Runtime runtime(options);
  release = false;
  Attach(runtime);
  auto call = std::async(std::launch::async, [&] { return runtime.CallTool("echo", "echo.stuck", "{}", "", 600s); });
  ASSERT_TRUE(runtime.WaitUntil([&] { return runtime.Waiting() == 1; }, kWait)) << runtime.Waiting();

  clock.Advance(ModuleLink::kMostWait - 1s);
  runtime.ExpireWaits();
  EXPECT_EQ(runtime.Waiting(), 1u);
  clock.Advance(1s);
  runtime.ExpireWaits();
  EXPECT_EQ(runtime.Waiting(), 0u);
  ASSERT_EQ(call.wait_for(kWait), std::future_status::ready);
  auto got = call.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "the module echo did not answer tools/call in 2m0s");

  // Its answer, when it comes at last, finds nobody waiting and is let go.
  release = true;
  ASSERT_TRUE(runtime.WaitUntil(
      [&] {
        std::lock_guard lock(mu);
        return !logged.empty();
      },
      kWait));
  {
    std::lock_guard lock(mu);
    EXPECT_NE(logged[0].find("which nobody waits for"), std::string::npos) << logged[0];
  }
  EXPECT_EQ(runtime.Waiting(), 0u);
  for (const auto& s : runtime.Sent("echo")) {
    if (s.method == "tools/call") {
      EXPECT_FALSE(s.answered);
    }
  }
}

}  // namespace
}  // namespace orvel::node

// The input watches of the start-up: retried with a growing wait, an
// observer blind while its findings cannot be watched.
#include "modules/orvel-conditions/program/start.h"

#include <gtest/gtest.h>

#include <mutex>

#include <fmt/format.h>

#include "modules/orvel-conditions/keeper/keeper_testing.h"
#include "orvel-node/testing/served_module.h"
#include "sdk/json/writer.h"

namespace orvel::conditions {
namespace {

using namespace std::chrono_literals;

// The test plays the runtime's side of the session: it reads each watch request, refuses the first
// eight and accepts the ninth. The pacing's sleep returns at once, so the waits are recorded
// rather than slept.
TEST(Watch, RetriesWithAGrowingWaitAndKeepsTheObserverBlindMeanwhile) {
  node::testing::ServedModule m({});
  auto keeper = std::make_shared<Keeper>();
  keeper->Store = std::make_shared<MemoryStore>();
  std::mutex mu;
  std::vector<std::chrono::nanoseconds> waits;
  std::vector<std::string> blindWhileWaiting;
  WatchPacing pacing;
  pacing.sleep = [&](std::chrono::nanoseconds d) {
    std::lock_guard lock(mu);
    waits.push_back(d);
    // StartWatch marks the observer blind before it calls sleep, so the reason must already be
    // visible here.
    blindWhileWaiting.push_back(keeper->Inputs()["blind"].value("orvel-self-check", ""));
  };
  std::vector<std::string> keys;
  StartWatch(
      keeper, nullptr, "orvel-self-check.findings", "orvel-self-check",
      [&](const stdio::StateChange& c) {
        std::lock_guard lock(mu);
        keys.push_back(c.Op + " " + c.Key);
        return Error::New("the keeper's failure is only logged");
      },
      pacing);
  constexpr int kRefusals = 8;
  std::string id;
  // The loop runs nine times and sends no answer to the last request, whose id is used below.
  for (int i = 0; i <= kRefusals; ++i) {
    json::Value request = m.NextValue();
    ASSERT_EQ(request["method"], "orvel/state.watch");
    EXPECT_EQ(request["params"]["state"], "orvel-self-check.findings");
    // The id is taken anew from each request, since a refusal or a change must name the try it
    // belongs to.
    id = request["id"].get<std::string>();
    if (i < kRefusals) {
      m.Send(fmt::format(R"({{"id":"{}","error":{{"code":-32000,"message":"no such state"}}}})", id));
    }
  }
  // The last try is accepted after handing over one current entry.
  m.Send(fmt::format(
      R"({{"id":"c1","method":"orvel/state","params":{{"watch":"{}","change":{{"key":"k","op":"put","value":1}}}}}})",
      id));
  EXPECT_EQ(m.NextValue()["result"], json::Value::object());  // a failing handler still reports success
  m.Send(fmt::format(R"({{"id":"{}","result":{{}}}})", id));
  // The blindness is lifted on the watch's own thread some time after the acceptance is sent, so
  // the test polls for up to about one second.
  for (int i = 0; i < 500 && !keeper->Inputs()["blind"].empty(); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(keeper->Inputs()["blind"].empty());
  std::lock_guard lock(mu);
  // Doubling 160 seconds would give 320, so the seventh wait is cut to the default cap of 300 and
  // the eighth stays there.
  EXPECT_EQ(waits, (std::vector<std::chrono::nanoseconds>{5s, 10s, 20s, 40s, 80s, 160s, 300s, 300s}));
  for (const auto& why : blindWhileWaiting) EXPECT_EQ(why, "no such state");
  EXPECT_EQ(keys, (std::vector<std::string>{"put k"}));
}

TEST(SeatSubject, NamesTheEvent) {
  EXPECT_EQ(SeatSubject("condition-raised"), "orvel.seat.orvel-conditions.event.condition-raised");
}

}  // namespace
}  // namespace orvel::conditions

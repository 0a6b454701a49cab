/*
 * Drives the hub directly, without a console: events go in through Publish and come out through
 * Next with a chosen cursor. Most checks pass a wait of zero, so that Next answers at once with
 * what the ring holds; the last test gives it a long wait and wakes it from a second thread.
 */
#include "orvel-node/console/event_hub.h"

#include <gtest/gtest.h>

#include <thread>

namespace orvel::console {
namespace {

using std::chrono::milliseconds;

TEST(EventHub, KeepsOnlyTheModulesEvents) {
  EventHub hub("orvel-conditions");
  hub.Publish("orvel-conditions", "orvel.seat.orvel-conditions.event.condition-raised", R"({"key":"a"})");
  // The four publications from here on each miss in one way: no event part, an empty event name,
  // another module under the right subject, and "eventx", which shares only the start of the
  // prefix.
  hub.Publish("orvel-conditions", "orvel.seat.orvel-conditions.other", "{}");
  hub.Publish("orvel-conditions", "orvel.seat.orvel-conditions.event.", "{}");
  hub.Publish("bucketlink", "orvel.seat.orvel-conditions.event.condition-raised", "{}");
  hub.Publish("orvel-conditions", "orvel.seat.orvel-conditions.eventx.condition-raised", "{}");
  auto batch = hub.Next(0, milliseconds(0));
  ASSERT_EQ(batch.events.size(), 1u);
  EXPECT_EQ(batch.events[0].id, 1u);
  EXPECT_EQ(batch.events[0].name, "condition-raised");
  EXPECT_EQ(batch.events[0].data, R"({"key":"a"})");
  EXPECT_FALSE(batch.lagged);
}

TEST(EventHub, EachCursorReadsWhatCameAfterIt) {
  EventHub hub("m");
  for (int i = 0; i < 3; ++i) hub.Publish("m", "orvel.seat.m.event.e" + std::to_string(i), "{}");
  auto all = hub.Next(0, milliseconds(0));
  ASSERT_EQ(all.events.size(), 3u);
  auto rest = hub.Next(2, milliseconds(0));
  ASSERT_EQ(rest.events.size(), 1u);
  EXPECT_EQ(rest.events[0].name, "e2");
  auto none = hub.Next(3, milliseconds(0));
  EXPECT_TRUE(none.events.empty());
  EXPECT_FALSE(none.lagged);
  EXPECT_EQ(hub.Newest(), 3u);
}

TEST(EventHub, AStreamBehindTheRingIsToldItLagged) {
  // Room for two events, so of ids 1 to 5 only 4 and 5 remain.
  EventHub hub("m", 2);
  for (int i = 0; i < 5; ++i) hub.Publish("m", "orvel.seat.m.event.e", "{}");
  auto behind = hub.Next(1, milliseconds(0));  // events 2 and 3 are gone
  EXPECT_TRUE(behind.lagged);
  EXPECT_TRUE(behind.events.empty());
  EXPECT_EQ(behind.newest, 5u);
  auto edge = hub.Next(3, milliseconds(0));  // 4 and 5 are kept
  EXPECT_FALSE(edge.lagged);
  EXPECT_EQ(edge.events.size(), 2u);
}

TEST(EventHub, AWaitingStreamWakesOnAnEventAndOnClose) {
  EventHub hub("m");
  std::thread publisher([&] {
    std::this_thread::sleep_for(milliseconds(20));
    hub.Publish("m", "orvel.seat.m.event.e", "{}");
  });
  // The ten seconds are only an upper bound; the event after about 20 ms should end the wait.
  auto batch = hub.Next(0, milliseconds(10000));
  publisher.join();
  ASSERT_EQ(batch.events.size(), 1u);

  std::thread closer([&] {
    std::this_thread::sleep_for(milliseconds(20));
    hub.Close();
  });
  // Cursor 1 is already at the newest event, so before the timeout only Close can wake this call.
  auto closed = hub.Next(1, milliseconds(10000));
  closer.join();
  EXPECT_TRUE(closed.closed);
  hub.Publish("m", "orvel.seat.m.event.e", "{}");
  // An event published after Close gets no id, so the count stays at 1.
  EXPECT_EQ(hub.Newest(), 1u);
}

}  // namespace
}  // namespace orvel::console

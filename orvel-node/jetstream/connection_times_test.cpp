// A connection's gaps: the first connection is no reconnect, each gap that
// ended adds its length, a gap still open counts up to now.
#include "orvel-node/jetstream/connection_times.h"

#include <gtest/gtest.h>

namespace orvel::node::jetstream {
namespace {

using namespace std::chrono_literals;

TEST(ConnectionTimes, CountsReconnectsAndTheTimeWithoutAServer) {
  ConnectionTimes t;
  const auto t0 = ConnectionTimes::Clock::now();
  // Not connected yet: without a server from its start.
  t.Found(t0);
  EXPECT_EQ(t.Reconnects(), 0u);
  const auto first = t.Disconnected();
  t.Lost(t0 + 10s);
  t.Lost(t0 + 11s);  // told twice: the gap began at the first
  t.Found(t0 + 13s);
  EXPECT_EQ(t.Reconnects(), 1u);
  EXPECT_EQ(t.Disconnected() - first, 3s);
  t.Lost(t0 + 20s);
  t.Found(t0 + 20s + 500ms);
  EXPECT_EQ(t.Reconnects(), 2u);
  EXPECT_EQ(t.Disconnected() - first, 3500ms);
  // A gap still open counts up to now.
  t.Lost(ConnectionTimes::Clock::now() - 2s);
  EXPECT_GE(t.Disconnected() - first, 5500ms);
}

}  // namespace
}  // namespace orvel::node::jetstream

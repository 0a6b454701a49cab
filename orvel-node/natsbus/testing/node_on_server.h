// NodeOnServer: the options of a runtime of one node whose kept states and
// bus are both on a NATS server, as `orvel-node --nats URL --node NODE`
// makes them, for tests that run several nodes in one process. Call it
// from the test's thread; the runtime it configures is as thread-safe as
// any.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "orvel-node/jetstream/jetstream_states.h"
#include "orvel-node/natsbus/nats_bus.h"
#include "orvel-node/runtime.h"

namespace orvel::node::natsbus::testing {

// `url` may carry a user and password. The runtime's own lines are dropped;
// its answers come back under the node's own inbox prefix, as orvel-node's.
inline Options NodeOnServer(const std::string& node, const std::string& url) {
  Options o;
  o.node = node;
  o.log = [](std::string_view) {};
  jetstream::JetStreamOptions kept;
  kept.Url = url;
  kept.InboxPrefix = jetstream::InboxPrefixOf(node);
  auto states = jetstream::JetStreamStates::Connect(kept);
  EXPECT_TRUE(states) << states.error().text();
  if (states) o.states = std::move(*states);
  NatsBusOptions carried;
  carried.Url = url;
  carried.InboxPrefix = jetstream::InboxPrefixOf(node);
  carried.Log = [](std::string_view) {};
  auto bus = NatsBus::Connect(carried);
  EXPECT_TRUE(bus) << bus.error().text();
  if (bus) o.bus = std::move(*bus);
  return o;
}

}  // namespace orvel::node::natsbus::testing

// The shared kept-state suite run against JetStreamStates on one throw-away
// nats-server for the whole program.
#include <gtest/gtest.h>

#include "orvel-node/jetstream/jetstream_states.h"
#include "orvel-node/jetstream/testing/nats_server.h"
#include "orvel-node/jetstream/testing/state_backend_suite.h"

namespace orvel::node::jetstream::testing {

// SetUp calls the second member first and skips the test on a non-empty reason, so the maker below
// runs only where nats-server was found.
node::testing::BackendMaker JetStreamMaker() {
  return {"JetStream", [] { return NatsServer::NotInstalled(); },
          []() -> Result<node::testing::BackendUnderTest> {
            auto server = SharedNatsServer();
            if (!server) return Fail(server.error());
            auto clock = std::make_shared<ShiftedWallClock>();
            JetStreamOptions options;
            options.Url = (*server)->Url();
            // A bare pointer: the clock has to outlive the backend, which is why `keep` holds it
            // below.
            options.Clock = clock.get();
            auto states = JetStreamStates::Connect(options);
            if (!states) return Fail(states.error());
            // Taken before the move empties `states`; it stays valid while made.backend lives, so
            // passTime must not be called after that.
            JetStreamStates* raw = states->get();
            node::testing::BackendUnderTest made;
            made.backend = std::move(*states);
            made.passTime = [clock, raw](std::chrono::seconds d) {
              clock->Advance(d);
              // Runs after the clock has moved, so that expiry is judged at the new time.
              raw->ExpireDue();
            };
            made.keep = clock;
            return made;
          }};
}

}  // namespace orvel::node::jetstream::testing

namespace orvel::node::testing {

INSTANTIATE_TEST_SUITE_P(Engine, StateBackendSuite, ::testing::Values(jetstream::testing::JetStreamMaker()),
                         [](const auto& info) { return info.param.name; });

}  // namespace orvel::node::testing

// The shared kept-state suite run against the in-memory backend, KeptStates,
// by a clock of the test's own.
#include <gtest/gtest.h>

#include "orvel-node/clock.h"
#include "orvel-node/jetstream/testing/state_backend_suite.h"
#include "orvel-node/kept_states.h"

namespace orvel::node::testing {
namespace {

BackendMaker InMemoryMaker() {
  return {"InMemory", [] { return std::string(); },
          []() -> Result<BackendUnderTest> {
            auto clock = std::make_shared<ManualClock>();
            auto states = std::make_unique<KeptStates>(*clock);
            KeptStates* raw = states.get();
            BackendUnderTest made;
            made.keep = clock;
            made.backend = std::move(states);
            made.passTime = [clock, raw](std::chrono::seconds d) {
              clock->Advance(d);
              raw->ExpireDue();
            };
            return made;
          }};
}

INSTANTIATE_TEST_SUITE_P(Memory, StateBackendSuite, ::testing::Values(InMemoryMaker()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvel::node::testing

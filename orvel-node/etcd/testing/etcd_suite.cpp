// The shared kept-state suite run against EtcdStates on one throw-away
// single-member etcd for the whole program.
#include <gtest/gtest.h>

#include "orvel-node/etcd/etcd_states.h"
#include "orvel-node/etcd/testing/etcd_cluster.h"
#include "orvel-node/jetstream/testing/state_backend_suite.h"

namespace orvel::node::etcd::testing {

// Gives the shared suite what it needs to run on etcd: a name, a reason to skip, and a factory it
// can call for a backend. The factory connects a new EtcdStates to the one cluster the process
// shares, so stored data can outlast a single backend. Each backend gets a shifted clock of its
// own, which passTime moves on in place of real waiting. Any step that fails returns its error
// instead of a half-made backend.
node::testing::BackendMaker EtcdMaker() {
  return {"Etcd", [] { return EtcdCluster::NotInstalled(); },
          []() -> Result<node::testing::BackendUnderTest> {
            auto cluster = SharedEtcd();
            if (!cluster) return Fail(cluster.error());
            auto clock = std::make_shared<jetstream::ShiftedWallClock>();
            EtcdOptions options;
            auto endpoints = EtcdClient::ParseEndpoints((*cluster)->Endpoints());
            if (!endpoints) return Fail(endpoints.error());
            options.Client.Endpoints = *endpoints;
            options.Clock = clock.get();
            auto states = EtcdStates::Connect(options);
            if (!states) return Fail(states.error());
            // Taken before the unique_ptr is moved away; the object itself stays where it is, so
            // the pointer holds for as long as made.backend does.
            EtcdStates* raw = states->get();
            node::testing::BackendUnderTest made;
            made.backend = std::move(*states);
            made.passTime = [clock, raw](std::chrono::seconds d) {
              // The clock moves first, so that ExpireDue already runs at the later time.
              clock->Advance(d);
              raw->ExpireDue();
            };
            // The options carry only a bare pointer to the clock, so shared ownership travels with
            // the backend.
            made.keep = clock;
            return made;
          }};
}

}  // namespace orvel::node::etcd::testing

namespace orvel::node::testing {

INSTANTIATE_TEST_SUITE_P(Engine, StateBackendSuite, ::testing::Values(etcd::testing::EtcdMaker()),
                         [](const auto& info) { return info.param.name; });

}  // namespace orvel::node::testing

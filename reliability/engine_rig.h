// EngineRig: the engine a bench of keepers runs on, started for one round:
// a throw-away nats-server (with JetStream unless the states are on etcd),
// a three-member etcd cluster when asked, and a client of the kept states
// for the test's observer to write through.
//
// Thread safety: one thread starts and owns it; the observer is as safe as
// its backend.
#pragma once

#include <memory>
#include <string>

#include "orvel-node/etcd/testing/etcd_cluster.h"
#include "orvel-node/jetstream/testing/nats_server.h"
#include "orvel-node/state_backend.h"
#include "sdk/base/error.h"

namespace orvel::reliability {

struct EngineRig {
  std::unique_ptr<node::jetstream::testing::NatsServer> server;
  std::unique_ptr<node::etcd::testing::EtcdCluster> etcd;  // set on etcd only
  std::unique_ptr<node::StateBackend> observer;

  // The etcd endpoints the nodes are to use, empty on JetStream.
  std::string EtcdEndpoints() const { return etcd ? etcd->Endpoints() : ""; }

  static Result<EngineRig> Start(bool onEtcd);
};

}  // namespace orvel::reliability

// EngineRig: a server, an etcd cluster when asked, and the observer's client.
#include "reliability/engine_rig.h"

#include "orvel-node/etcd/etcd_states.h"
#include "orvel-node/jetstream/jetstream_states.h"

namespace orvel::reliability {

// Brings up the servers for one round and connects a client to whichever one keeps the states. A
// NATS server starts in both cases, with JetStream only when etcd is not used; the observer then
// connects to that server or to the etcd members. The first failure returns its error, and the
// local rig releases what had already started.
Result<EngineRig> EngineRig::Start(bool onEtcd) {
  // Members are destroyed in reverse order, so the observer goes before the servers it uses.
  EngineRig rig;
  node::jetstream::testing::NatsServer::Options so;
  so.JetStream = !onEtcd;
  auto server = node::jetstream::testing::NatsServer::Start(so);
  if (!server) return Fail(server.error());
  rig.server = std::move(*server);
  if (onEtcd) {
    auto started = node::etcd::testing::EtcdCluster::Start({.Members = 3, .AutoCompaction = ""});
    if (!started) return Fail(started.error());
    rig.etcd = std::move(*started);
    auto endpoints = node::etcd::EtcdClient::ParseEndpoints(rig.etcd->Endpoints());
    if (!endpoints) return Fail(endpoints.error());
    node::etcd::EtcdOptions eo;
    eo.Client.Endpoints = *endpoints;
    auto states = node::etcd::EtcdStates::Connect(eo);
    if (!states) return Fail(states.error());
    rig.observer = std::move(*states);
  } else {
    node::jetstream::JetStreamOptions o;
    o.Url = rig.server->Url();
    auto states = node::jetstream::JetStreamStates::Connect(o);
    if (!states) return Fail(states.error());
    rig.observer = std::move(*states);
  }
  return rig;
}

}  // namespace orvel::reliability

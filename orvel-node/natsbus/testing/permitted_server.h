// PermittedServer: a throw-away nats-server whose users are those
// `orvel-node permissions` writes for a world, for tests that run nodes
// and attackers on least-privilege permissions. Each user's password is
// "<user>-pass-<pid>" (in the server's environment, as the written
// configuration reads it), and one more user, "probe", may only ask
// whether JetStream answers, for the server's readiness probe. Call it
// from the test's thread.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "orvel-node/jetstream/testing/nats_server.h"
#include "orvel-node/natsbus/permissions.h"
#include "sdk/base/error.h"

namespace orvel::node::natsbus::testing {

inline std::string PasswordOf(const std::string& user) { return fmt::format("{}-pass-{}", user, ::getpid()); }

// The server's URL logged in as `user`.
inline std::string UrlAs(const jetstream::testing::NatsServer& server, const std::string& user) {
  return fmt::format("nats://{}:{}@127.0.0.1:{}", user, PasswordOf(user), server.Port());
}

inline Result<std::unique_ptr<jetstream::testing::NatsServer>> PermittedServer(const std::string& worldJson,
                                                                               bool jetStream = true) {
  auto world = ReadWorld(worldJson);
  if (!world) return Fail(world.error());
  auto conf = PermissionsConf(*world);
  if (!conf) return Fail(conf.error());
  for (const auto& n : world->Nodes) ::setenv(PasswordVariable(n.Node).c_str(), PasswordOf(n.Node).c_str(), 1);
  for (const auto& o : world->Operators) ::setenv(PasswordVariable(o).c_str(), PasswordOf(o).c_str(), 1);
  std::string config = *conf;
  config.insert(config.find("  users = [\n") + 12,
                "    { user: probe, password: probe, permissions: { publish: [\"$JS.API.INFO\"], "
                "subscribe: [\"_INBOX.>\"] } }\n");
  jetstream::testing::NatsServer::Options o;
  o.JetStream = jetStream;
  o.Config = config;
  o.Probe = "probe:probe";
  return jetstream::testing::NatsServer::Start(o);
}

}  // namespace orvel::node::natsbus::testing

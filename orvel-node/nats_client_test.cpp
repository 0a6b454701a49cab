// The buckets orvel-conditions writes through a runtime on JetStream, read
// and written by an independent client (the npm package nats, under
// Node.js, nats-peer/peer.js) that knows only the documented mapping: the
// conditions are there byte for byte with their revisions, the bucket has
// the documented shape, a create of an existing key is refused by the
// server itself, and a finding the client writes is raised by the keeper.
// Skipped when nats-server is not installed.
#include <gtest/gtest.h>

#include <filesystem>

#include "modules/orvel-conditions/keeper/keeper_testing.h"
#include "orvel-node/jetstream/jetstream_states.h"
#include "orvel-node/jetstream/testing/nats_server.h"
#include "orvel-node/module_pipes.h"
#include "orvel-node/runtime.h"
#include "sdk/json/value.h"

namespace orvel::node {
namespace {

using namespace std::chrono_literals;
using conditions::testing::Encoded;
using conditions::testing::MakeFinding;
using jetstream::testing::NatsServer;

constexpr auto kWait = 20s;

TEST(NatsClient, ReadsWhatOrvelConditionsKeptAndWritesAFindingItRaises) {
  if (std::string why = NatsServer::NotInstalled(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(std::filesystem::exists(std::string(ORVEL_NATS_PEER_DIR) + "/node_modules/nats"))
      << "the npm package nats is missing from " << ORVEL_NATS_PEER_DIR << ": run scripts/install-deps";
  auto server = NatsServer::Start();
  ASSERT_TRUE(server) << server.error().text();
  jetstream::JetStreamOptions o;
  o.Url = (*server)->Url();
  auto states = jetstream::JetStreamStates::Connect(o);
  ASSERT_TRUE(states) << states.error().text();
  Options options;
  options.log = [](std::string_view) {};
  options.states = std::move(*states);
  Runtime runtime(options);
  ASSERT_FALSE(runtime.Start("orvel-conditions", ORVEL_CONDITIONS_PROGRAM));

  health::Finding disk = MakeFinding("machine", "node-b", "disk-full", "urgent");
  ASSERT_TRUE(runtime.Put("orvel-self-check.findings", disk.Key, Encoded(disk)));
  ASSERT_TRUE(
      runtime.WaitUntil([&] { return runtime.Get("orvel-conditions.conditions", disk.Key).has_value(); }, kWait));
  const StoredEntry kept = *runtime.Get("orvel-conditions.conditions", disk.Key);

  health::Finding quiet = MakeFinding("module", "web.node-a", "data-quiet");
  auto peer = ModulePipes::Spawn(
      ORVEL_NODE_JS, {std::string(ORVEL_NATS_PEER_DIR) + "/peer.js", (*server)->Url(), quiet.Key, Encoded(quiet)}, {});
  ASSERT_TRUE(peer) << peer.error().text();
  auto line = (*peer)->Next(30000ms);
  ASSERT_TRUE(line) << "peer.js said nothing";
  EXPECT_FALSE((*peer)->Wait());
  auto said = json::Parse(*line);
  ASSERT_TRUE(said) << *line;

  EXPECT_EQ((*said)["shape"], (json::Value{{"history", 1}, {"replicas", 1}, {"storage", "file"}})) << *line;
  const json::Value& seen = (*said)["conditions"][disk.Key];
  EXPECT_EQ(seen["value"], kept.Value);  // byte for byte
  EXPECT_EQ(seen["revision"], kept.Revision);
  EXPECT_EQ(seen["operation"], "PUT");
  EXPECT_EQ((*said)["createOfExisting"]["code"], 10071) << *line;

  // The finding it wrote is the observer's, at the revision it was told,
  // and the keeper raises it.
  auto written = runtime.Get("orvel-self-check.findings", quiet.Key);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->Revision, (*said)["written"].get<std::uint64_t>());
  EXPECT_EQ(written->Value, Encoded(quiet));
  ASSERT_TRUE(
      runtime.WaitUntil([&] { return runtime.Get("orvel-conditions.conditions", quiet.Key).has_value(); }, kWait));
  auto raised = json::Parse(runtime.Get("orvel-conditions.conditions", quiet.Key)->Value).value();
  EXPECT_EQ(raised["key"], quiet.Key);
  EXPECT_EQ(raised["severity"], "warning");
}

}  // namespace
}  // namespace orvel::node

// The engines' one NATS connection against throw-away servers: what it
// refuses before trying, a request waiting when the server goes, the
// server's absence and return, and the order it takes several servers in.
#include "orvel-node/jetstream/nats_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvel-node/jetstream/nats_faults.h"
#include "orvel-node/jetstream/testing/nats_server.h"

namespace orvel::node::jetstream {
namespace {

using namespace std::chrono_literals;
using testing::NatsServer;

// Far longer than any answer here; a request that waits it out has not
// failed at once.
constexpr int kRequestWaitMs = 60'000;
constexpr auto kWithin = 20s;

#define SKIP_WITHOUT_SERVER()                                                            \
  do {                                                                                   \
    if (std::string why = NatsServer::NotInstalled(); !why.empty()) GTEST_SKIP() << why; \
  } while (0)

std::unique_ptr<NatsServer> startServer() {
  auto server =
      NatsServer::Start({.JetStream = false, .MaxPayload = std::nullopt, .Config = {}, .Tls = false, .Probe = {}});
  EXPECT_TRUE(server.has_value()) << server.error().text();
  return server ? std::move(*server) : nullptr;
}

ServerLogin At(const std::string& url, const std::string& user = "") {
  ServerLogin login;
  login.Url = url;
  login.User = user;
  return login;
}

std::unique_ptr<NatsConnection> open(const std::string& url) {
  auto conn = NatsConnection::Open(At(url));
  EXPECT_TRUE(conn.has_value()) << conn.error().text();
  return conn ? std::move(*conn) : nullptr;
}

// A request on `conn`, with the text a module would be handed for its
// failure.
std::string Request(NatsConnection& conn, const std::string& subject) {
  natsMsg* reply = nullptr;
  natsStatus s = natsConnection_RequestString(&reply, conn.Get(), subject.c_str(), "{}", kRequestWaitMs);
  natsMsg_Destroy(reply);
  return s == NATS_OK ? "answered" : Fault(s, static_cast<jsErrCode>(0), "asking " + subject).text();
}

bool WaitUntil(auto done) {
  auto until = std::chrono::steady_clock::now() + kWithin;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(NatsConnection, AnAddressOrLoginThatCannotWorkFailsBeforeAnythingIsTried) {
  struct Case {
    ServerLogin login;
    std::string why;
  };
  const std::vector<Case> cases = {
      {At(""), "no NATS address given"},
      {At("127.0.0.1:4222"), R"(the NATS address "127.0.0.1:4222" is not nats://host:port or tls://host:port)"},
      {At("nats://127.0.0.1:1,http://me:secret@127.0.0.1:2"),
       R"(the NATS address "http://127.0.0.1:2" is not nats://host:port or tls://host:port)"},
      {At("nats://127.0.0.1:1", "me"), "a NATS user needs its password file, and a password file its user"},
  };
  for (const Case& c : cases) {
    auto conn = NatsConnection::Open(c.login);
    ASSERT_FALSE(conn.has_value()) << c.login.Url;
    EXPECT_EQ(conn.error().text(), c.why) << c.login.Url;
  }
}

TEST(NatsConnection, ARequestWaitingWhenTheServerGoesFailsAtOnceAsNoResponders) {
  SKIP_WITHOUT_SERVER();
  auto server = startServer();
  ASSERT_TRUE(server);
  // A subscriber that takes the request and never answers it.
  natsConnection* taker = nullptr;
  natsSubscription* never = nullptr;
  ASSERT_EQ(natsConnection_ConnectTo(&taker, server->Url().c_str()), NATS_OK);
  ASSERT_EQ(natsConnection_SubscribeSync(&never, taker, "slow.>"), NATS_OK);
  ASSERT_EQ(natsConnection_Flush(taker), NATS_OK);
  auto conn = open(server->Url());
  ASSERT_TRUE(conn);
  auto started = std::chrono::steady_clock::now();
  auto asked = std::async(std::launch::async, [&] { return Request(*conn, "slow.tool"); });
  natsMsg* taken = nullptr;
  ASSERT_EQ(natsSubscription_NextMsg(&taken, never, 10'000), NATS_OK);
  natsMsg_Destroy(taken);

  ASSERT_FALSE(server->Kill());
  ASSERT_EQ(asked.wait_for(kWithin), std::future_status::ready);
  EXPECT_EQ(asked.get(), "nats: no responders available for request");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kRequestWaitMs));
  natsSubscription_Destroy(never);
  natsConnection_Destroy(taker);
}

// libnats 3.4 keeps a request made while the server is away until its time
// is out, whatever the reconnect buffer's size: so the engines ask
// Connected() before each request, which says at once that it is away.
TEST(NatsConnection, ItSaysAtOnceTheServerIsAwayAndComesBackByItself) {
  SKIP_WITHOUT_SERVER();
  auto server = startServer();
  ASSERT_TRUE(server);
  auto conn = open(server->Url());
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->Connected());
  EXPECT_EQ(conn->ConnectedUrl(), server->Url());
  ASSERT_FALSE(server->Kill());
  ASSERT_TRUE(WaitUntil([&] { return !conn->Connected(); }));
  EXPECT_EQ(conn->ConnectedUrl(), "");
  ASSERT_FALSE(server->Restart());
  ASSERT_TRUE(WaitUntil([&] { return conn->Connected(); }));
  // The reconnect is counted on the library's callback thread, which may
  // run a moment after the connection says it is back.
  EXPECT_TRUE(WaitUntil([&] { return conn->Times().Reconnects() >= 1u; }));
  EXPECT_EQ(conn->Times().Reconnects(), 1u);
}

TEST(NatsConnection, SeveralServersAreTakenInTheirOrder) {
  SKIP_WITHOUT_SERVER();
  auto first = startServer();
  auto second = startServer();
  ASSERT_TRUE(first && second);
  // In a shuffled order about one connection in two would reach the second.
  for (int i = 0; i < 4; ++i) {
    auto conn = open(first->Url() + "," + second->Url());
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->ConnectedUrl(), first->Url()) << i;
  }
}

}  // namespace
}  // namespace orvel::node::jetstream

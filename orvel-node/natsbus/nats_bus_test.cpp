// Two runtimes on one real nats-server, each with its NATS bus: asks across
// nodes with the caller proven by the subject, events filtered by the sdk's
// patterns, seat publications read by a plain NATS client, the faults of
// asks, and the sample permissions enforced by the server. A process has
// one module session of its own, so the second module is the demo program
// started as a child.
#include "orvel-node/natsbus/nats_bus.h"
#include "orvel-node/natsbus/subjects.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include <fmt/format.h>
#include <nats/nats.h>

#include "orvel-node/jetstream/testing/nats_server.h"
#include "orvel-node/natsbus/permissions.h"
#include "orvel-node/runtime.h"
#include "sdk/stdio/bus.h"
#include "sdk/stdio/session.h"

namespace orvel::node::natsbus {
namespace {

using namespace std::chrono_literals;
using jetstream::testing::NatsServer;

constexpr auto kWait = 10000ms;

// The permissions written for two nodes and an operator, each user's
// password "<user>-secret" in the server's environment.
std::string Permitted() {
  auto world = ReadWorld(R"({"nodes": [{"node": "node-a", "modules": ["asker"]},
                                       {"node": "node-b", "modules": ["demo", "orvel-conditions"]}],
                             "operators": ["operator"],
                             "modules": {"asker": {}, "demo": {},
                                         "orvel-conditions": {"hears": ["orvel-delivery-assigner.views.*"]}}})");
  EXPECT_TRUE(world) << world.error().text();
  auto conf = PermissionsConf(*world);
  EXPECT_TRUE(conf) << conf.error().text();
  for (const char* user : {"node-a", "node-b", "operator"}) {
    ::setenv(PasswordVariable(user).c_str(), fmt::format("{}-secret", user).c_str(), 1);
  }
  return *conf;
}

// The URL of the server with a user and password in it.
std::string As(const NatsServer& server, const std::string& user) {
  return fmt::format("nats://{}:{}-secret@127.0.0.1:{}", user, user, server.Port());
}

std::shared_ptr<NatsBus> BusAt(const std::string& url, std::chrono::milliseconds askWait = 59000ms,
                               const std::string& inboxPrefix = "") {
  NatsBusOptions o;
  o.Url = url;
  o.AskWait = askWait;
  o.InboxPrefix = inboxPrefix;
  auto bus = NatsBus::Connect(o);
  EXPECT_TRUE(bus) << bus.error().text();
  return bus ? *bus : nullptr;
}

Options On(const std::string& node, std::shared_ptr<BusBackend> bus) {
  Options o;
  o.node = node;
  o.bus = std::move(bus);
  return o;
}

// A plain NATS client, as any reader of the bus is.
class Client {
 public:
  explicit Client(const std::string& url, const std::string& inboxPrefix = "") {
    natsOptions_Create(&opts_);
    natsOptions_SetURL(opts_, url.c_str());
    if (!inboxPrefix.empty()) natsOptions_SetCustomInboxPrefix(opts_, inboxPrefix.c_str());
    natsOptions_SetErrorHandler(opts_, &Client::onError, this);
    EXPECT_EQ(natsConnection_Connect(&nc_, opts_), NATS_OK);
  }
  ~Client() {
    for (auto* s : subs_) natsSubscription_Destroy(s);
    natsConnection_Destroy(nc_);
    natsOptions_Destroy(opts_);
  }
  natsSubscription* Sync(const std::string& subject) {
    natsSubscription* s = nullptr;
    EXPECT_EQ(natsConnection_SubscribeSync(&s, nc_, subject.c_str()), NATS_OK);
    EXPECT_EQ(natsConnection_FlushTimeout(nc_, 5000), NATS_OK);
    subs_.push_back(s);
    return s;
  }
  natsConnection* nc() { return nc_; }
  std::string LastAsyncError() {
    std::lock_guard lock(mu_);
    return asyncError_;
  }

 private:
  static void onError(natsConnection* nc, natsSubscription*, natsStatus, void* closure) {
    auto* self = static_cast<Client*>(closure);
    const char* text = nullptr;
    natsConnection_GetLastError(nc, &text);
    std::lock_guard lock(self->mu_);
    self->asyncError_ = text != nullptr ? text : "";
  }
  natsOptions* opts_ = nullptr;
  natsConnection* nc_ = nullptr;
  std::vector<natsSubscription*> subs_;
  std::mutex mu_;
  std::string asyncError_;
};

struct Heard {
  std::string data;
  std::string subject;
  std::string node;
};

Heard Next(natsSubscription* sub) {
  natsMsg* msg = nullptr;
  Heard h;
  if (natsSubscription_NextMsg(&msg, sub, 5000) != NATS_OK) return h;
  h.subject = natsMsg_GetSubject(msg);
  h.data.assign(natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
  const char* node = nullptr;
  if (natsMsgHeader_Get(msg, kNodeHeader, &node) == NATS_OK) h.node = node;
  natsMsg_Destroy(msg);
  return h;
}

class NatsBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = NatsServer::NotInstalled(); !why.empty()) GTEST_SKIP() << why;
    NatsServer::Options o;
    o.JetStream = false;
    o.Config = config_;
    auto s = NatsServer::Start(o);
    ASSERT_TRUE(s) << s.error().text();
    server_ = std::move(*s);
  }
  std::string config_;
  std::unique_ptr<NatsServer> server_;
};

std::vector<stdio::Tool> AskerTools() {
  return {{"asker.whoami", "Names the caller.", std::nullopt, [](const stdio::Call& call) -> Result<stdio::ToolAnswer> {
             return stdio::ToolAnswer(json::Value{{"caller", call.Caller}});
           }}};
}

TEST_F(NatsBusTest, AModuleOnOneNodeAsksAToolOnAnotherAsItsProvenSelf) {
  Runtime a(On("node-a", BusAt(server_->Url())));
  Runtime b(On("node-b", BusAt(server_->Url())));
  ASSERT_FALSE(
      a.AttachInProcess("asker", [](int in, int out) { return stdio::ServeOn("asker", AskerTools(), in, out); }));
  ASSERT_FALSE(b.Start("demo", ORVEL_NODE_DEMO));
  struct Case {
    const char* key;
    const char* body;
    const char* result;
  } cases[] = {
      {"demo.caller", "{}", R"({"caller":"node-a.asker"})"},
      {"demo.demo.caller@node-b", "{}", R"({"caller":"node-a.asker"})"},
      {"demo.echo", "{\"x\":[1,2.50]}", R"({"x":[1,2.5]})"},
  };
  for (const auto& c : cases) {
    auto got = stdio::Ask(c.key, c.body);
    ASSERT_TRUE(got) << c.key << ": " << got.error().text();
    EXPECT_EQ(*got, c.result) << c.key;
  }
  // The tool's own failures, word for word as on one node.
  auto failed = stdio::Ask("demo.fail", R"({"why":"the demo is broken"})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "the demo is broken");
  EXPECT_EQ(failed.error().As<stdio::Refused>()->code, -32000);
  EXPECT_EQ(stdio::Ask("demo.nothing", "{}").error().text(), "demo has no tool nothing");
  // Nobody serving: the module nowhere, or not on the node named.
  for (const char* key : {"nobody.echo", "demo.echo@node-a", "demo.echo@node-c"}) {
    auto got = stdio::Ask(key, "{}");
    ASSERT_FALSE(got) << key;
    EXPECT_EQ(got.error().text(), "nats: no responders available for request") << key;
  }
  EXPECT_EQ(stdio::Ask("seat:conditions.list", "{}").error().text(),
            "no responders: no module on the node node-a holds the seat conditions");
  // The demo on node-b asks back: the module on node-a sees it proven.
  auto back = b.CallTool("demo", "demo.ask", R"({"key":"asker.whoami"})", "x");
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->text, R"({"caller":"node-b.demo"})");
  // A module whose name would be a wildcard in a subject serves nothing.
  ASSERT_FALSE(b.Start("*", ORVEL_NODE_DEMO));
  EXPECT_EQ(stdio::Ask("demo.echo", "{}").value(), "{}");
  for (const auto& s : b.Sent("*")) EXPECT_NE(s.method, "tools/call");
  // A stopped module serves no more.
  ASSERT_FALSE(b.Stop("demo"));
  EXPECT_EQ(stdio::Ask("demo.echo", "{}").error().text(), "nats: no responders available for request");
}

TEST_F(NatsBusTest, AModuleRunningOnTwoNodesAnswersEachAskOnce) {
  Runtime a(On("node-a", BusAt(server_->Url())));
  Runtime b(On("node-b", BusAt(server_->Url())));
  Runtime c(On("node-c", BusAt(server_->Url())));
  ASSERT_FALSE(
      a.AttachInProcess("asker", [](int in, int out) { return stdio::ServeOn("asker", AskerTools(), in, out); }));
  ASSERT_FALSE(b.Start("demo", ORVEL_NODE_DEMO));
  ASSERT_FALSE(c.Start("demo", ORVEL_NODE_DEMO));
  constexpr int kAsks = 20;
  for (int i = 0; i < kAsks; ++i) ASSERT_TRUE(stdio::Ask("demo.echo", "{}"));
  // Asked on a node, only that node's answers.
  for (int i = 0; i < kAsks; ++i) ASSERT_TRUE(stdio::Ask("demo.echo@node-c", "{}"));
  auto calls = [](Runtime& r) {
    int n = 0;
    for (const auto& s : r.Sent("demo")) n += s.method == "tools/call" ? 1 : 0;
    return n;
  };
  EXPECT_EQ(calls(b) + calls(c), 2 * kAsks);
  EXPECT_GE(calls(c), kAsks);
}

TEST_F(NatsBusTest, EventsFromOneNodeReachTheModulesSubscribedOnAnotherFilteredExactly) {
  Runtime a(On("node-a", BusAt(server_->Url())));
  Runtime b(On("node-b", BusAt(server_->Url())));
  ASSERT_FALSE(b.AttachInProcess("hearer", [](int in, int out) { return stdio::ServeOn("hearer", {}, in, out); }));
  const std::vector<std::string> patterns = {"t.#", "t.*.c", "u.**", "*"};
  std::mutex mu;
  std::vector<std::pair<std::string, stdio::Envelope>> heard;
  for (const auto& p : patterns) {
    ASSERT_FALSE(stdio::Subscribe(p, [&mu, &heard, p](const stdio::Envelope& e) {
      std::lock_guard lock(mu);
      heard.emplace_back(p, e);
      return Error();
    })) << p;
  }
  // Topics NATS delivers to nobody, or has no pattern form for, are refused.
  EXPECT_EQ(stdio::Subscribe("t..c", [](const stdio::Envelope&) { return Error(); }).text(),
            "the pattern \"t..c\" has an empty part, and the bus delivers a topic with an empty part to nobody");
  EXPECT_EQ(a.Publish("t..c", "1").text(),
            "the topic \"t..c\" has an empty part, and the bus delivers a topic with an empty part to nobody");
  EXPECT_EQ(a.Publish("orvel.ask.demo.echo.node-b.x", "1").text(),
            "the topic orvel.ask.demo.echo.node-b.x is where asks travel, and takes no event");

  const std::vector<std::string> topics = {"t", "t.a", "t.a.c", "t.a.b.c", "tt.a.c", "u", "u.x.y", "v", "v.w", "x.t"};
  std::size_t expected = 0;
  std::size_t events = 0;
  for (const auto& t : topics) {
    bool any = false;
    for (const auto& p : patterns) {
      if (stdio::TopicMatches(p, t)) {
        ++expected;
        any = true;
      }
    }
    events += any ? 1 : 0;
    ASSERT_FALSE(a.Publish(t, fmt::format(R"({{"topic":"{}"}})", t), {{"trace", "id-" + t}})) << t;
  }
  auto eventsSent = [&] {
    std::size_t n = 0;
    for (const auto& s : b.Sent("hearer")) n += s.method == "orvel/event" && s.answered ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(b.WaitUntil([&] { return eventsSent() >= events; }, kWait)) << eventsSent() << " of " << events;
  // A last event on each pattern's subscription: what came before it on
  // that subscription has been handed on by then.
  for (const char* last : {"t.z.c", "u.end", "end"}) ASSERT_FALSE(a.Publish(last, "null"));
  ASSERT_TRUE(b.WaitUntil([&] { return eventsSent() == events + 3; }, kWait)) << eventsSent();

  std::lock_guard lock(mu);
  std::vector<std::string> got, want;
  for (const auto& [p, e] : heard) {
    if (e.Body == "null") continue;
    got.push_back(p + " " + e.Key);
    EXPECT_EQ(e.Node, "node-a");
    EXPECT_EQ(e.Body, fmt::format(R"({{"topic":"{}"}})", e.Key));
    EXPECT_EQ(e.Headers, (std::map<std::string, std::string>{{"trace", "id-" + e.Key}}));
  }
  for (const auto& t : topics) {
    for (const auto& p : patterns) {
      if (stdio::TopicMatches(p, t)) want.push_back(p + " " + t);
    }
  }
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(want.size(), expected);
  // Each event once per module, however many of its subscriptions held it.
  std::map<std::string, int> perTopic;
  for (const auto& s : b.Sent("hearer")) {
    if (s.method == "orvel/event") ++perTopic[s.params];
  }
  for (const auto& [params, n] : perTopic) EXPECT_EQ(n, 1) << params;
}

TEST_F(NatsBusTest, AsksAndSubscriptionsComeBackWithTheServer) {
  auto busA = BusAt(server_->Url());
  Runtime a(On("node-a", busA));
  Runtime b(On("node-b", BusAt(server_->Url())));
  ASSERT_FALSE(
      a.AttachInProcess("asker", [](int in, int out) { return stdio::ServeOn("asker", AskerTools(), in, out); }));
  ASSERT_FALSE(b.Start("demo", ORVEL_NODE_DEMO));
  std::atomic<int> heard{0};
  ASSERT_FALSE(stdio::Subscribe("back.#", [&](const stdio::Envelope&) {
    ++heard;
    return Error();
  }));
  ASSERT_TRUE(stdio::Ask("demo.echo", "{}"));

  ASSERT_FALSE(server_->Kill());
  ASSERT_TRUE(a.WaitUntil([&] { return !busA->Connected(); }, kWait));
  // While the server is away an ask or a publication is undelivered at
  // once, in the words the module library retries on.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(stdio::Ask("demo.echo", "{}").error().text(), "nats: no responders available for request");
  EXPECT_EQ(a.Publish("gone.now", "1").text(), "nats: no responders available for request");
  EXPECT_LT(std::chrono::steady_clock::now() - started, kWait);
  ASSERT_FALSE(server_->Restart());
  // Both runtimes reconnect by themselves and make their subscriptions again.
  ASSERT_TRUE(a.WaitUntil([] { return bool(stdio::Ask("demo.caller", "{}")); }, kWait));
  EXPECT_EQ(stdio::Ask("demo.caller", "{}").value(), R"({"caller":"node-a.asker"})");
  ASSERT_TRUE(a.WaitUntil(
      [&] {
        (void)b.Publish("back.again", "1");
        return heard.load() > 0;
      },
      kWait));
}

// Three servers joined by routes, without JetStream: node-a's runtime is
// on one of them, node-b's on another.
TEST(NatsClusterBusTest, AsksEventsAndSeatPublicationsGoOnWhenTheServerOfOneRuntimeDies) {
  if (std::string why = NatsServer::NotInstalled(); !why.empty()) GTEST_SKIP() << why;
  std::vector<int> routes;
  for (int i = 0; i < 3; ++i) {
    auto port = jetstream::testing::FreeLoopbackPort();
    ASSERT_TRUE(port.has_value()) << port.error().text();
    routes.push_back(*port);
  }
  std::vector<std::unique_ptr<NatsServer>> servers;
  for (int i = 0; i < 3; ++i) {
    NatsServer::Options o;
    o.JetStream = false;
    o.Config = fmt::format("server_name: s{}\ncluster {{\n  name: orvel\n  listen: 127.0.0.1:{}\n  routes: [\n", i,
                           routes[i]);
    for (int j = 0; j < 3; ++j) {
      if (j != i) o.Config += fmt::format("    nats-route://127.0.0.1:{}\n", routes[j]);
    }
    o.Config += "  ]\n}\n";
    auto s = NatsServer::Start(o);
    ASSERT_TRUE(s) << s.error().text();
    servers.push_back(std::move(*s));
  }
  std::string all = servers[0]->Url() + "," + servers[1]->Url() + "," + servers[2]->Url();
  auto busA = BusAt(all);
  ASSERT_TRUE(busA);
  Runtime a(On("node-a", busA));
  ASSERT_TRUE(a.WaitUntil([&] { return busA->Connected(); }, kWait)) << all;
  // The first server listed is taken first; node-b is on the others.
  ASSERT_EQ(busA->ConnectedUrl(), servers[0]->Url());
  const int under = 0;
  auto busB = BusAt(servers[(under + 1) % 3]->Url() + "," + servers[(under + 2) % 3]->Url());
  Runtime b(On("node-b", busB));
  ASSERT_FALSE(
      a.AttachInProcess("asker", [](int in, int out) { return stdio::ServeOn("asker", AskerTools(), in, out); }));
  ASSERT_FALSE(b.Start("demo", ORVEL_NODE_DEMO));
  std::atomic<int> heard{0};
  ASSERT_FALSE(stdio::Subscribe("from-b.#", [&](const stdio::Envelope&) {
    ++heard;
    return Error();
  }));
  // Routes carry the subscription to node-b's server in a moment.
  ASSERT_TRUE(a.WaitUntil([] { return bool(stdio::Ask("demo.caller", "{}")); }, kWait));
  ASSERT_TRUE(a.WaitUntil(
      [&] {
        (void)b.Publish("from-b.one", "1");
        return heard.load() > 0;
      },
      kWait));
  Client reader(servers[(under + 1) % 3]->Url());
  natsSubscription* seat = reader.Sync("orvel.seat.asker.>");

  ASSERT_FALSE(servers[under]->Kill());
  auto killed = std::chrono::steady_clock::now();
  // node-a moves to another server by itself and subscribes there again.
  ASSERT_TRUE(a.WaitUntil([] { return bool(stdio::Ask("demo.caller", "{}")); }, kWait));
  auto back = std::chrono::steady_clock::now() - killed;
  EXPECT_NE(busA->ConnectedUrl(), servers[under]->Url());
  EXPECT_EQ(stdio::Ask("demo.caller", "{}").value(), R"({"caller":"node-a.asker"})");
  int before = heard.load();
  ASSERT_TRUE(a.WaitUntil(
      [&] {
        (void)b.Publish("from-b.two", "2");
        return heard.load() > before;
      },
      kWait));
  ASSERT_FALSE(stdio::SeatPublish("orvel.seat.asker.event.moved", "{}", ""));
  EXPECT_EQ(Next(seat).subject, "orvel.seat.asker.event.moved");
  std::printf("asks answered again %lld ms after node-a's server was killed\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(back).count()));
}

TEST_F(NatsBusTest, AnAskWaitingWhenTheServerGoesFailsAtOnce) {
  Client slow(server_->Url());
  natsSubscription* never = slow.Sync("orvel.ask.slow.>");
  Runtime a(On("node-a", BusAt(server_->Url())));
  ASSERT_FALSE(
      a.AttachInProcess("asker", [](int in, int out) { return stdio::ServeOn("asker", AskerTools(), in, out); }));
  auto asked = std::async(std::launch::async, [] { return stdio::Ask("slow.tool", "{}"); });
  ASSERT_EQ(Next(never).subject, "orvel.ask.slow.tool.node-a.asker");
  ASSERT_FALSE(server_->Kill());
  ASSERT_EQ(asked.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(asked.get().error().text(), "the bus lost its server before the answer came");
}

TEST_F(NatsBusTest, ANodeWhoseNameCannotTravelRefusesEveryBusRequest) {
  Runtime a(On("node:a", BusAt(server_->Url())));
  ASSERT_FALSE(
      a.AttachInProcess("asker", [](int in, int out) { return stdio::ServeOn("asker", AskerTools(), in, out); }));
  const std::string why =
      "the node node:a cannot carry its bus on NATS: a node's name there is made of ASCII letters, digits, '_' and '-'";
  EXPECT_EQ(stdio::Ask("demo.echo", "{}").error().text(), why);
  EXPECT_EQ(stdio::Subscribe("x.y", [](const stdio::Envelope&) { return Error(); }).text(), why);
  EXPECT_EQ(a.Publish("x.y", "1").text(), why);
}

TEST_F(NatsBusTest, WhatAnotherClientPublishesReachesAModuleOnlyAsJsonOnOneLine) {
  Runtime b(On("node-b", BusAt(server_->Url())));
  ASSERT_FALSE(b.AttachInProcess("hearer", [](int in, int out) { return stdio::ServeOn("hearer", {}, in, out); }));
  std::mutex mu;
  std::vector<stdio::Envelope> heard;
  ASSERT_FALSE(stdio::Subscribe("raw.*", [&](const stdio::Envelope& e) {
    std::lock_guard lock(mu);
    heard.push_back(e);
    return Error();
  }));
  Client raw(server_->Url());
  for (const char* body : {"[1,\n2,\r\n\"a\\\"\\n\"]", "{nope", "", "3"}) {
    ASSERT_EQ(natsConnection_PublishString(raw.nc(), "raw.x", body), NATS_OK);
  }
  ASSERT_TRUE(b.WaitUntil(
      [&] {
        std::lock_guard lock(mu);
        return heard.size() == 3;
      },
      kWait));
  std::vector<std::string> bodies;
  for (const auto& s : b.Sent("hearer")) {
    if (s.method == "orvel/event") bodies.push_back(s.params);
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{
                        R"({"envelope":{"body":[1,2,"a\"\n"],"key":"raw.x","node":""}})",
                        R"({"envelope":{"body":null,"key":"raw.x","node":""}})",
                        R"({"envelope":{"body":3,"key":"raw.x","node":""}})",
                    }));
}

TEST_F(NatsBusTest, SeatPublicationsAreReadByAnyNatsClient) {
  Client reader(server_->Url());
  natsSubscription* seats = reader.Sync("orvel.seat.>");
  Runtime a(On("node-a", BusAt(server_->Url())));
  Runtime b(On("node-b", BusAt(server_->Url())));
  ASSERT_FALSE(a.Start("demo", ORVEL_NODE_DEMO));
  auto got = a.CallTool("demo", "demo.announce", R"({"n":1})", "x");
  ASSERT_TRUE(got) << got.error().text();
  Heard h = Next(seats);
  EXPECT_EQ(h.subject, "orvel.seat.demo.event.announced");
  EXPECT_EQ(h.data, R"({"n":1})");
  EXPECT_EQ(h.node, "node-a");
  // The demo hears its inbox from node-b and tells it on its seat.
  ASSERT_TRUE(a.WaitUntil([&] { return !a.Subscriptions("demo").empty(); }, kWait));
  ASSERT_FALSE(b.Publish("demo.inbox.note", R"({"hi":true})"));
  h = Next(seats);
  EXPECT_EQ(h.subject, "orvel.seat.demo.event.heard");
  EXPECT_EQ(h.data, R"({"body":{"hi":true},"key":"demo.inbox.note"})");
  ASSERT_EQ(a.Publications().size(), 2u);
}

TEST_F(NatsBusTest, TheServingRuntimeRefusesAnAskWhoseSubjectNamesNoCaller) {
  Runtime b(On("node-b", BusAt(server_->Url())));
  ASSERT_FALSE(b.Start("demo", ORVEL_NODE_DEMO));
  Client raw(server_->Url());
  struct Case {
    const char* subject;
    const char* answer;
    bool failed;
  } cases[] = {
      {"orvel.ask.demo.caller.node-x.someone", R"({"caller":"node-x.someone"})", false},
      {"orvel.ask.demo.caller.node:x.someone",
       "the ask's subject \"orvel.ask.demo.caller.node:x.someone\" does not name a tool and its caller", true},
      {"orvel.ask.demo.%zz.node-x.someone",
       "the ask's subject \"orvel.ask.demo.%zz.node-x.someone\" does not name a tool and its caller", true},
      {"orvel.ask.demo.echo.node-x.someone", "the body of an ask of demo.echo is not JSON", true},
  };
  for (const auto& c : cases) {
    natsMsg* reply = nullptr;
    std::string body = c.failed && std::string(c.subject).find("echo") != std::string::npos ? "{nope" : "{}";
    ASSERT_EQ(natsConnection_RequestString(&reply, raw.nc(), c.subject, body.c_str(), 5000), NATS_OK) << c.subject;
    std::string data(natsMsg_GetData(reply), static_cast<std::size_t>(natsMsg_GetDataLength(reply)));
    const char* flag = nullptr;
    EXPECT_EQ(natsMsgHeader_Get(reply, kFailedHeader, &flag) == NATS_OK, c.failed) << c.subject;
    EXPECT_EQ(data.substr(0, std::string(c.answer).size()), c.answer) << c.subject;
    natsMsg_Destroy(reply);
  }
  // A publication on an ask's subject with nowhere to answer never reaches the tool.
  ASSERT_EQ(natsConnection_PublishString(raw.nc(), "orvel.ask.demo.caller.node-x.someone", "{}"), NATS_OK);
  natsMsg* reply = nullptr;
  ASSERT_EQ(natsConnection_RequestString(&reply, raw.nc(), "orvel.ask.demo.echo.node-x.someone", "{}", 5000), NATS_OK);
  natsMsg_Destroy(reply);
  int calls = 0;
  for (const auto& s : b.Sent("demo")) calls += s.method == "tools/call" ? 1 : 0;
  EXPECT_EQ(calls, 2);
}

TEST_F(NatsBusTest, AnAskNobodyAnswersInTimeGetsTheModuleLibrarysTimeOutText) {
  Client slow(server_->Url());
  natsSubscription* never = slow.Sync("orvel.ask.slow.>");
  Runtime a(On("node-a", BusAt(server_->Url(), 200ms)));
  ASSERT_FALSE(
      a.AttachInProcess("asker", [](int in, int out) { return stdio::ServeOn("asker", AskerTools(), in, out); }));
  auto got = stdio::Ask("slow.tool", "{}");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "the runtime did not answer orvel/ask in 200ms");
  EXPECT_EQ(Next(never).subject, "orvel.ask.slow.tool.node-a.asker");
}

class PermittedNatsBusTest : public NatsBusTest {
 protected:
  PermittedNatsBusTest() { config_ = Permitted(); }
};

TEST_F(PermittedNatsBusTest, ANodesCredentialsCannotAskAsAnotherNode) {
  Runtime a(On("node-a", BusAt(As(*server_, "node-a"), 59000ms, "_INBOX.node-a")));
  Runtime b(On("node-b", BusAt(As(*server_, "node-b"), 59000ms, "_INBOX.node-b")));
  ASSERT_FALSE(
      a.AttachInProcess("asker", [](int in, int out) { return stdio::ServeOn("asker", AskerTools(), in, out); }));
  ASSERT_FALSE(b.Start("demo", ORVEL_NODE_DEMO));
  auto got = stdio::Ask("demo.caller", "{}");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, R"({"caller":"node-a.asker"})");

  // Anything holding node-a's credentials, claiming node-b: the server refuses it.
  Client forger(As(*server_, "node-a"));
  natsSubscription* answers = forger.Sync("_INBOX.node-a.forged.*");
  ASSERT_EQ(natsConnection_PublishRequestString(forger.nc(), "orvel.ask.demo.caller.node-b.demo",
                                                "_INBOX.node-a.forged.1", "{}"),
            NATS_OK);
  natsConnection_FlushTimeout(forger.nc(), 5000);
  ASSERT_TRUE(b.WaitUntil([&] { return !forger.LastAsyncError().empty(); }, kWait));
  EXPECT_NE(forger.LastAsyncError().find("Permissions Violation for Publish to \"orvel.ask.demo.caller.node-b.demo\""),
            std::string::npos)
      << forger.LastAsyncError();
  natsMsg* none = nullptr;
  EXPECT_EQ(natsSubscription_NextMsg(&none, answers, 300), NATS_TIMEOUT);
  int calls = 0;
  for (const auto& s : b.Sent("demo")) calls += s.method == "tools/call" ? 1 : 0;
  EXPECT_EQ(calls, 1);
  // The operator's user asks as an operator only.
  Client op(As(*server_, "operator"), "_INBOX.operator");
  natsMsg* reply = nullptr;
  ASSERT_EQ(natsConnection_RequestString(&reply, op.nc(), "orvel.ask.demo.caller.operator.alice", "{}", 5000), NATS_OK);
  EXPECT_EQ(std::string(natsMsg_GetData(reply)), R"({"caller":"operator.alice"})");
  natsMsg_Destroy(reply);
}

// orvel-call's exit status and what it printed (both streams).
std::pair<int, std::string> Call(const std::string& args) {
  std::string command = fmt::format("{} {} 2>&1", ORVEL_CALL, args);
  FILE* p = ::popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST_F(PermittedNatsBusTest, AnOperatorAsksOnceFromOutsideAnyModule) {
  Runtime b(On("node-b", BusAt(As(*server_, "node-b"), 59000ms, "_INBOX.node-b")));
  ASSERT_FALSE(b.Start("demo", ORVEL_NODE_DEMO));
  const std::string op = "--nats " + As(*server_, "operator");
  struct Case {
    std::string args;
    int status;
    std::string out;
  } cases[] = {
      {op + " demo.echo@node-b n=5 s=text list='[1,\"a\"]'", 0,
       "{\n  \"list\": [\n    1,\n    \"a\"\n  ],\n  \"n\": 5,\n  \"s\": \"text\"\n}\n"},
      {op + " --json demo.echo n=5", 0, "{\"n\":5}\n"},
      {op + " --json --caller operator.alice demo.caller", 0, "{\"caller\":\"operator.alice\"}\n"},
      {op + " demo.fail why=broken", 1, "orvel-call: broken\n"},
      {op + " nobody.echo", 1, "orvel-call: nats: no responders available for request\n"},
      {op + " demo.echo n", 2, "orvel-call: n is not KEY=VALUE\n"},
      {op + " seat:conditions.list", 2, "orvel-call: orvel-call asks a module's tool, not a seat's verb\n"},
  };
  for (const auto& c : cases) {
    auto [status, out] = Call(c.args);
    EXPECT_EQ(status, c.status) << c.args << "\n" << out;
    EXPECT_EQ(out.substr(0, c.out.size()), c.out) << c.args;
  }
  // The operator's user may not claim a node: the server refuses it, and
  // says so at once, not at the end of the wait.
  auto began = std::chrono::steady_clock::now();
  auto [status, out] = Call(op + " --wait 30 --caller node-b.demo demo.caller");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(out.starts_with("orvel-call: the bus refused reading the answers' inbox _INBOX.node-b.")) << out;
  EXPECT_NE(out.find("Permissions Violation for Subscription to \"_INBOX.node-b."), std::string::npos) << out;
  int calls = 0;
  for (const auto& s : b.Sent("demo")) calls += s.method == "tools/call" ? 1 : 0;
  EXPECT_EQ(calls, 4);
}

// The keeper's tools by their bare names, its answers as tables, and the
// count line under a filter, from the real orvel-conditions.
TEST_F(PermittedNatsBusTest, AnOperatorReadsTheKeepersAnswersAsTables) {
  Runtime b(On("node-b", BusAt(As(*server_, "node-b"), 59000ms, "_INBOX.node-b")));
  ASSERT_FALSE(b.Start("orvel-conditions", ORVEL_CONDITIONS_PROGRAM));
  const std::string key = "machine.node-b.disk-full";
  ASSERT_TRUE(b.Put("orvel-self-check.findings", key,
                    R"({"v":1,"key":"machine.node-b.disk-full","kind":"disk-full","subject":{"scope":"machine",)"
                    R"("id":"node-b","machine":"node-b"},"severity":"urgent","summary":"the disk of node-b is full",)"
                    R"("headline":"Disk full","explanation":"","resolved":"","evidence":[],"source":"S9",)"
                    R"("observer":"orvel-self-check","at":"2026-12-20T06:00:00Z"})"));
  ASSERT_TRUE(b.WaitUntil([&] { return b.Get("orvel-conditions.conditions", key).has_value(); }, kWait));
  ASSERT_TRUE(b.WaitUntil([&] { return !b.Keys("orvel-conditions.history").empty(); }, kWait));
  const std::string op = "--nats " + As(*server_, "operator");
  struct Case {
    std::string args;
    int status;
    std::vector<std::string> lines;  // the first lines printed, each up to its length
  } cases[] = {
      {op + " conditions", 0, {"1 open", "SEVERITY  KEY  ", "urgent    machine.node-b.disk-full  "}},
      {op + " orvel-conditions.conditions severity=warning", 0, {"0 shown of 1 open"}},
      {op + " conditions@node-b scope=machine", 0, {"1 shown of 1 open", "SEVERITY"}},
      {op + " conditions_history", 0,
       {"1 transition, newest first", "AT  ", "20"}},
      {op + " orvel-conditions.conditions_held", 0, {"0 held", "bounds: none"}},
      {op + " orvel_conditions_first_views", 0, {"3 first views", "STATE  ", "orvel-delivery-assigner.wants  "}},
      {op + " condition_history", 2, {"orvel-call: condition_history names no module: ask MODULE.condition_history"}},
  };
  for (const auto& c : cases) {
    auto [status, out] = Call(c.args);
    EXPECT_EQ(status, c.status) << c.args << "\n" << out;
    std::istringstream lines(out);
    for (const auto& want : c.lines) {
      std::string line;
      std::getline(lines, line);
      EXPECT_EQ(line.substr(0, want.size()), want) << c.args << "\n" << out;
    }
  }
  auto [status, out] = Call(op + " --json conditions_history");
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(out.starts_with(R"([{"key":"machine.node-b.disk-full",)")) << out;
}

// 10,000 open conditions: their list, answered whole, is some 4 MB, far
// over what one bus message carries; orvel-call asks it in pages and prints
// it whole, every condition once and in the list's order.
TEST_F(PermittedNatsBusTest, AnOperatorListsTenThousandOpenConditions) {
  Runtime b(On("node-b", BusAt(As(*server_, "node-b"), 59000ms, "_INBOX.node-b")));
  ASSERT_FALSE(b.Start("orvel-conditions", ORVEL_CONDITIONS_PROGRAM));
  const std::string op = "--nats " + As(*server_, "operator");
  // The node's runtime answers asks once its bus is up.
  int ready = 1;
  for (int tries = 0; tries < 40 && ready != 0; ++tries) {
    ready = Call(op + " --json conditions_held").first;
    if (ready != 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_EQ(ready, 0);
  constexpr int kOpen = 10000;
  for (int i = 0; i < kOpen; ++i) {
    const std::string key = fmt::format("machine.node-{:05}.disk-full", i);
    ASSERT_TRUE(b.Put("orvel-conditions.conditions", key,
                      fmt::format(R"({{"key":"{}","kind":"disk-full","subject":{{"scope":"machine","id":"node-{:05}"}},)"
                                  R"("severity":"{}","summary":"the disk of node-{:05} is full","headline":"Disk full",)"
                                  R"("explanation":"","resolved":"","actions":[],"evidence":[{{"at":)"
                                  R"("2026-12-20T06:00:00Z","said":"0 bytes free"}}],"source":"S9","resolver":"self",)"
                                  R"("raised":"2026-12-20T06:{:02}:00Z","count":1,"observations":1,)"
                                  R"("last-observed":"2026-12-20T06:00:00Z"}})",
                                  key, i, i % 4 == 0 ? "urgent" : "warning", i, i % 60)));
  }

  // Only the machines': past a minute without an assigner in this world the
  // keeper raises first-view-unanswered conditions of its own (a slow,
  // sanitized run gets there).
  const auto began = std::chrono::steady_clock::now();
  auto [status, out] = Call(op + " --wait 120 --json conditions scope=machine");
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_EQ(status, 0) << out.substr(0, 2000);
  auto answer = json::Parse(out);
  ASSERT_TRUE(answer) << out.substr(0, 2000);
  // "open" counts every open condition, the keeper's own among them.
  EXPECT_GE((*answer)["open"].get<int>(), kOpen);
  EXPECT_FALSE(answer->contains("next"));
  const json::Value& listed = (*answer)["conditions"];
  ASSERT_EQ(listed.size(), static_cast<std::size_t>(kOpen));
  std::set<std::string> keys;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    keys.insert(listed[i]["key"].get<std::string>());
    if (i == 0) continue;
    const json::Value& a = listed[i - 1];
    const json::Value& c = listed[i];
    // Urgent first, then oldest, then by key.
    const auto place = [](const json::Value& v) {
      return std::tuple(v["severity"] != "urgent", v["raised"].get<std::string>(), v["key"].get<std::string>());
    };
    EXPECT_LT(place(a), place(c)) << i;
  }
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(kOpen));
  EXPECT_EQ((*answer)["counted"], (json::Value{{"S9 disk-full", kOpen}}));

  // Read as a table too.
  auto [tableStatus, table] = Call(op + " --wait 120 conditions scope=machine");
  EXPECT_EQ(tableStatus, 0);
  EXPECT_TRUE(table.starts_with("10000 shown of ")) << table.substr(0, 200);
  std::printf("[figure] orvel-call listed %d open conditions (%zu bytes of JSON) in %lld ms\n", kOpen, out.size(),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

}  // namespace
}  // namespace orvel::node::natsbus

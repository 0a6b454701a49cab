// The orvel's bus and kept states under an attacker holding one node's
// credentials, or the operator's, on a real nats-server whose users are
// those `orvel-node permissions` writes for the cluster demo's world
// (demo-world.json: node-a runs orvel-conditions; node-b the assigner,
// orvel-conditions and the self-check). Every attack is refused by the
// server with a permissions violation, and counted; beside them the
// legitimate flows of that world pass on the same permissions: two keepers,
// first views asked across nodes, a finding raised once, the operator's
// ask. Skipped when nats-server is not installed.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nats/nats.h>

#include "orvel-node/jetstream/refusal.h"
#include "orvel-node/natsbus/testing/node_on_server.h"
#include "orvel-node/natsbus/testing/permitted_server.h"
#include "orvel-node/runtime.h"

namespace orvel::node::natsbus {
namespace {

using namespace std::chrono_literals;
using jetstream::testing::NatsServer;

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A plain NATS client logged in as one user, its answers under that user's
// inbox prefix, as an attacker holding the user's credentials would be.
class Attacker {
 public:
  Attacker(const NatsServer& server, const std::string& user) {
    natsOptions_Create(&opts_);
    natsOptions_SetURL(opts_, testing::UrlAs(server, user).c_str());
    natsOptions_SetCustomInboxPrefix(opts_, ("_INBOX." + user).c_str());
    natsOptions_SetErrorHandler(opts_, [](natsConnection*, natsSubscription*, natsStatus, void*) {}, nullptr);
    EXPECT_EQ(natsConnection_Connect(&nc_, opts_), NATS_OK) << user;
  }
  ~Attacker() {
    for (auto* s : subs_) natsSubscription_Destroy(s);
    natsConnection_Destroy(nc_);
    natsOptions_Destroy(opts_);
  }

  enum class Kind { Subscribe, QueueSubscribe, Publish, DeleteMarker };
  struct Attack {
    std::string what;
    Kind kind;
    std::string subject;
  };
  // Makes the attack; the server's words when it refused it, else empty.
  std::string Try(const Attack& a) {
    natsSubscription* sub = nullptr;
    std::string verb = "Publish";
    switch (a.kind) {
      case Kind::Subscribe:
        verb = "Subscription";
        natsConnection_SubscribeSync(&sub, nc_, a.subject.c_str());
        break;
      case Kind::QueueSubscribe:
        verb = "Subscription";
        natsConnection_QueueSubscribeSync(&sub, nc_, a.subject.c_str(), "orvel.ask.bucketlink");
        break;
      case Kind::Publish: natsConnection_PublishString(nc_, a.subject.c_str(), "{}"); break;
      case Kind::DeleteMarker: {
        natsMsg* m = nullptr;
        natsMsg_Create(&m, a.subject.c_str(), nullptr, "", 0);
        natsMsgHeader_Set(m, "KV-Operation", "DEL");
        natsConnection_PublishMsg(nc_, m);
        natsMsg_Destroy(m);
        break;
      }
    }
    if (sub != nullptr) subs_.push_back(sub);
    natsConnection_FlushTimeout(nc_, 5000);
    return jetstream::Violation(nc_, verb, a.subject).value_or("");
  }
  natsConnection* nc() { return nc_; }

 private:
  natsOptions* opts_ = nullptr;
  natsConnection* nc_ = nullptr;
  std::vector<natsSubscription*> subs_;
};

class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = NatsServer::NotInstalled(); !why.empty()) GTEST_SKIP() << why;
    auto s = testing::PermittedServer(Slurp(ORVEL_DEMO_WORLD));
    ASSERT_TRUE(s) << s.error().text();
    server_ = std::move(*s);
  }
  // Each attack refused with a violation naming its subject; the count of
  // refusals is the count of attacks.
  void ExpectRefused(const std::string& user, const std::vector<Attacker::Attack>& attacks) {
    Attacker attacker(*server_, user);
    std::size_t refused = 0;
    for (const auto& a : attacks) {
      std::string said = attacker.Try(a);
      EXPECT_FALSE(said.empty()) << user << ": " << a.what << " (" << a.subject << ") was not refused";
      refused += said.empty() ? 0 : 1;
    }
    EXPECT_EQ(refused, attacks.size()) << user;
    std::printf("[ figure ] %s: %zu of %zu attacks refused by the server\n", user.c_str(), refused, attacks.size());
  }
  std::unique_ptr<NatsServer> server_;
};

using K = Attacker::Kind;

TEST_F(HostileTest, EveryAttackWithANodesCredentialsIsRefusedByTheServer) {
  ExpectRefused("node-a", {
      {"reading everything", K::Subscribe, ">"},
      {"reading every inbox", K::Subscribe, "_INBOX.>"},
      {"reading node-b's answers", K::Subscribe, "_INBOX.node-b.>"},
      {"answering bucketlink's asks in its queue group", K::QueueSubscribe, "orvel.ask.bucketlink.>"},
      {"answering the assigner's asks", K::Subscribe, "orvel.ask.orvel-delivery-assigner.>"},
      {"answering the assigner's asks on node-b", K::Subscribe, "orvel.ask-on.node-b.orvel-delivery-assigner.>"},
      {"answering node-b's keeper's asks", K::Subscribe, "orvel.ask-on.node-b.orvel-conditions.>"},
      {"writing the assigner's seat holders", K::Publish,
       "$KV.orvel-delivery-assigner_seat-holders.readers"},
      {"writing the assigner's wants", K::Publish, "$KV.orvel-delivery-assigner_wants.want.node-a.web"},
      {"deleting the self-check's findings", K::DeleteMarker, "$KV.orvel-self-check_findings.machine.node-b.disk-full"},
      {"reading the seat holders", K::Publish, "$JS.API.DIRECT.GET.KV_orvel-delivery-assigner_seat-holders"},
      {"following the assigner's wants", K::Publish, "$JS.API.CONSUMER.CREATE.KV_orvel-delivery-assigner_wants"},
      {"looking at the assigner's placement", K::Publish, "$JS.API.STREAM.INFO.KV_orvel-delivery-assigner_placement"},
      {"deleting another module's stream", K::Publish, "$JS.API.STREAM.DELETE.KV_orvel-delivery-assigner_wants"},
      {"deleting its own module's stream", K::Publish, "$JS.API.STREAM.DELETE.KV_orvel-conditions_conditions"},
      {"purging its own module's stream", K::Publish, "$JS.API.STREAM.PURGE.KV_orvel-conditions_conditions"},
      {"deleting a consumer", K::Publish, "$JS.API.CONSUMER.DELETE.KV_orvel-conditions_conditions.any"},
      {"deleting a message", K::Publish, "$JS.API.STREAM.MSG.DELETE.KV_orvel-conditions_conditions"},
      {"changing a stream", K::Publish, "$JS.API.STREAM.UPDATE.KV_orvel-conditions_conditions"},
      {"the account's information", K::Publish, "$JS.API.INFO"},
      {"listing the streams", K::Publish, "$JS.API.STREAM.LIST"},
      {"forging the assigner's view event", K::Publish, "orvel-delivery-assigner.views.wants"},
      {"forging the assigner's seat event", K::Publish, "orvel.seat.orvel-delivery-assigner.event.moved"},
      {"forging the self-check's events", K::Publish, "orvel-self-check.inbox.x"},
      {"forging an answer to node-b's first-view ask", K::Publish, "_INBOX.node-b.forged.1"},
      {"asking as node-b's keeper", K::Publish, "orvel.ask.orvel-delivery-assigner.assigner_read_wants.node-b.orvel-conditions"},
      {"asking on node-b as node-b", K::Publish, "orvel.ask-on.node-b.orvel-conditions.silence.node-b.orvel-conditions"},
      {"asking as a module node-a does not run", K::Publish, "orvel.ask.bucketlink.bucketlink%2Elink.node-a.stranger"},
      {"asking as an operator", K::Publish, "orvel.ask.orvel-conditions.silence.operator.alice"},
  });
}

TEST_F(HostileTest, EveryAttackWithTheOperatorsCredentialsIsRefusedByTheServer) {
  ExpectRefused("operator", {
      {"reading everything", K::Subscribe, ">"},
      {"reading node-a's answers", K::Subscribe, "_INBOX.node-a.>"},
      {"reading the seat events", K::Subscribe, "orvel.seat.>"},
      {"answering the keeper's asks", K::Subscribe, "orvel.ask.orvel-conditions.>"},
      {"writing the conditions", K::Publish, "$KV.orvel-conditions_conditions.machine.node-b.disk-full"},
      {"reading the conditions", K::Publish, "$JS.API.DIRECT.GET.KV_orvel-conditions_conditions"},
      {"deleting a stream", K::Publish, "$JS.API.STREAM.DELETE.KV_orvel-conditions_conditions"},
      {"the account's information", K::Publish, "$JS.API.INFO"},
      {"forging a seat event", K::Publish, "orvel.seat.orvel-conditions.event.condition-cleared"},
      {"forging a view event", K::Publish, "orvel-delivery-assigner.views.wants"},
      {"asking as node-a's keeper", K::Publish, "orvel.ask.orvel-conditions.silence.node-a.orvel-conditions"},
      {"asking as node-b on node-b", K::Publish, "orvel.ask-on.node-b.orvel-conditions.silence.node-b.x"},
  });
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

TEST_F(HostileTest, TheDemosWorldWorksOnTheSamePermissions) {
  Runtime a(testing::NodeOnServer("node-a", testing::UrlAs(*server_, "node-a")));
  Runtime b(testing::NodeOnServer("node-b", testing::UrlAs(*server_, "node-b")));
  Runtime observer(testing::NodeOnServer("node-b", testing::UrlAs(*server_, "node-b")));
  ASSERT_FALSE(b.Start("orvel-delivery-assigner", FAKE_ASSIGNER_PROGRAM));
  ASSERT_TRUE(b.Put("orvel-delivery-assigner.wants", "want.node-a.web",
                    R"({"v":1,"fp":"src2:)" + std::string(64, 'b') + R"(","composed":"sha256:)" +
                        std::string(64, '1') + R"("})"));
  ASSERT_FALSE(a.Start("orvel-conditions", ORVEL_CONDITIONS_PROGRAM));
  Runtime b2(testing::NodeOnServer("node-b", testing::UrlAs(*server_, "node-b")));
  ASSERT_FALSE(b2.Start("orvel-conditions", ORVEL_CONDITIONS_PROGRAM));
  ASSERT_FALSE(observer.Start("orvel-self-check", ORVEL_NODE_DEMO));

  // node-a's keeper reads the assigner's wants on node-b through a first
  // view asked over the bus.
  ASSERT_TRUE(a.WaitUntil(
      [&] {
        auto got = a.CallTool("orvel-conditions", "orvel_conditions_first_views", "", "");
        return got && got->text.find(R"("state":"wants","revision":1)") != std::string::npos;
      },
      20000ms));

  // A finding of the self-check on node-b: one of the two keepers raises it, once.
  const std::string key = "machine.node-b.disk-full";
  ASSERT_TRUE(observer.Put(
      "orvel-self-check.findings", key,
      R"({"v":1,"key":"machine.node-b.disk-full","kind":"disk-full","subject":{"scope":"machine","id":"node-b",)"
      R"("machine":"node-b"},"severity":"urgent","summary":"the disk of node-b is full","headline":"Disk full",)"
      R"("explanation":"","resolved":"","evidence":[],"source":"S9","observer":"orvel-self-check",)"
      R"("at":"2026-12-20T06:00:00Z"})"));
  auto raised = [&] {
    std::size_t n = 0;
    for (Runtime* r : {&a, &b2}) {
      for (const auto& p : r->Publications()) {
        n += p.subject == "orvel.seat.orvel-conditions.event.condition-raised" &&
                     p.body.find(key) != std::string::npos
                 ? 1
                 : 0;
      }
    }
    return n;
  };
  ASSERT_TRUE(a.WaitUntil([&] { return raised() >= 1; }, 20000ms));

  // The operator asks node-a's keeper from outside with a password file.
  char folder[] = "/tmp/orvel-hostile.XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string password = std::string(folder) + "/operator.password";
  std::ofstream(password) << testing::PasswordOf("operator") << "\n";
  auto [status, out] = Call(fmt::format("--nats nats://127.0.0.1:{} --nats-user operator --nats-password-file {} "
                                        "--json orvel-conditions.conditions@node-a",
                                        server_->Port(), password));
  std::filesystem::remove_all(folder);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find(key), std::string::npos) << out;
  EXPECT_EQ(raised(), 1u);
}

}  // namespace
}  // namespace orvel::node::natsbus

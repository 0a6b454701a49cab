// The program bucketlink on node-b asked for links by modules on node-a,
// over one real nats-server with the permissions `orvel-node permissions`
// writes for that world: each runtime connects as its node's user, the asks
// travel the bus, and the caller bucketlink judges is the one the subject
// proves. The grant lets in "app" of node-a only, and the seat "readers"
// that node-a's "viewer" holds, read from the assigner's state on the
// server; so an answer that lets one caller in and refuses another shows
// the proof reached the tool. Skipped when nats-server is not installed.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <nats/nats.h>

#include "modules/minio/bucketlink/testing/link_files.h"
#include "orvel-node/jetstream/testing/nats_server.h"
#include "orvel-node/natsbus/testing/node_on_server.h"
#include "orvel-node/natsbus/testing/permitted_server.h"
#include "orvel-node/runtime.h"
#include "sdk/base/testing/ok.h"
#include "sdk/json/value.h"

namespace orvel::bucketlink {
namespace {

using namespace std::chrono_literals;
using node::jetstream::testing::NatsServer;
using node::natsbus::testing::NodeOnServer;

constexpr char kHolders[] = "orvel-delivery-assigner.seat-holders";

// node-a runs the askers; node-b bucketlink, an asker and the assigner
// whose seat holders bucketlink follows.
constexpr char kWorld[] = R"({
  "nodes": [{"node": "node-a", "modules": ["app", "viewer", "stranger"]},
            {"node": "node-b", "modules": ["bucketlink", "app", "orvel-delivery-assigner"]}],
  "modules": {"app": {}, "viewer": {}, "stranger": {},
              "bucketlink": {"follows": ["orvel-delivery-assigner.seat-holders"]},
              "orvel-delivery-assigner": {"states": ["seat-holders"]}}})";

// A plain NATS client holding a node's credentials, with the server's last
// complaint about what it sent.
class Client {
 public:
  explicit Client(const std::string& url, const std::string& inboxPrefix) {
    natsOptions_Create(&opts_);
    natsOptions_SetURL(opts_, url.c_str());
    natsOptions_SetCustomInboxPrefix(opts_, inboxPrefix.c_str());
    natsOptions_SetErrorHandler(opts_, &Client::onError, this);
    EXPECT_EQ(natsConnection_Connect(&nc_, opts_), NATS_OK);
  }
  ~Client() {
    natsConnection_Destroy(nc_);
    natsOptions_Destroy(opts_);
  }
  natsConnection* nc() { return nc_; }
  std::string Complaint() {
    std::lock_guard lock(mu_);
    return complaint_;
  }

 private:
  static void onError(natsConnection* nc, natsSubscription*, natsStatus, void* closure) {
    auto* self = static_cast<Client*>(closure);
    const char* text = nullptr;
    natsConnection_GetLastError(nc, &text);
    std::lock_guard lock(self->mu_);
    self->complaint_ = text != nullptr ? text : "";
  }
  natsOptions* opts_ = nullptr;
  natsConnection* nc_ = nullptr;
  std::mutex mu_;
  std::string complaint_;
};

class LinkAcrossNodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = NatsServer::NotInstalled(); !why.empty()) GTEST_SKIP() << why;
    auto started = node::natsbus::testing::PermittedServer(kWorld);
    ASSERT_OK(started);
    server_ = std::move(*started);
    files_.WriteConfig(R"({"scheme":"http","at":"127.0.0.1","port":"9000"})");
    files_.WriteSecret("photos", "a-secret-of-photos\n");
    files_.WriteGrants(R"({"given":[{"from":"app","node":"node-a","values":{"shares":[)"
                       R"({"to":"seat:readers","methods":["get"]}]},"derived":{"bucket":"photos"}}]})");
    a_ = std::make_unique<node::Runtime>(NodeOnServer("node-a", As("node-a")));
    b_ = std::make_unique<node::Runtime>(NodeOnServer("node-b", As("node-b")));
  }

  // The server's URL with the user's name and its password.
  std::string As(const std::string& user) const { return node::natsbus::testing::UrlAs(*server_, user); }

  // How many tool calls bucketlink was sent.
  int LinkCalls() {
    int n = 0;
    for (const auto& s : b_->Sent("bucketlink")) n += s.method == "tools/call" ? 1 : 0;
    return n;
  }

  std::unique_ptr<NatsServer> server_;
  testing::LinkFiles files_;
  std::unique_ptr<node::Runtime> a_;
  std::unique_ptr<node::Runtime> b_;
};

TEST_F(LinkAcrossNodesTest, BucketlinkOnNodeBJudgesTheCallerTheBusProves) {
  // Written as soon as JetStream answers, a moment after the server.
  ASSERT_TRUE(b_->WaitUntil(
      [&] {
        return bool(
            b_->Put(kHolders, "readers",
                    R"({"v":1,"seat":"readers","scope":"node","holders":[{"module":"viewer","node":"node-a"}]})"));
      },
      10000ms));
  ASSERT_OK(b_->Start("bucketlink", BUCKETLINK_PROGRAM, {},
                      {{"BUCKETLINK_CONFIG", files_.configPath()},
                       {"ORVEL_MINIO_LINKS", files_.linksDir()},
                       {"ORVEL_RECEIVES", files_.receives()}}));
  for (const char* module : {"app", "viewer", "stranger"}) ASSERT_OK(a_->Start(module, ORVEL_NODE_DEMO));
  ASSERT_OK(b_->Start("app", ORVEL_NODE_DEMO));

  struct Case {
    node::Runtime* on;
    std::string module;
    std::string address;
    std::string method;
    std::string refusal;  // empty: a link
  } cases[] = {
      {a_.get(), "app", "bucketlink.bucketlink.link", "put", ""},
      {a_.get(), "app", "bucketlink.bucketlink.link@node-b", "get", ""},
      {a_.get(), "viewer", "bucketlink.bucketlink.link", "get", ""},
      {a_.get(), "viewer", "bucketlink.bucketlink.link", "put",
       "link: node-a.viewer may not put in bucket photos: the bucket's shares give this caller get, not put"},
      {a_.get(), "stranger", "bucketlink.bucketlink.link", "get",
       "link: node-a.stranger may not get in bucket photos: it is not the bucket's consumer and no share of the "
       "bucket names it for that method"},
      // The consumer's name on another node is another caller.
      {b_.get(), "app", "bucketlink.bucketlink.link", "put",
       "link: node-b.app may not put in bucket photos: it is not the bucket's consumer and no share of the bucket "
       "names it for that method"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module + " " + c.method + " by " + c.on->node());
    auto arguments = json::Value{{"key", c.address},
                                 {"body", {{"bucket", "photos"}, {"key", "a.jpg"}, {"method", c.method}}}};
    auto got = c.on->CallTool(c.module, c.module + ".ask", arguments.dump(), "node-a.operator", 30s);
    ASSERT_OK(got);
    if (!c.refusal.empty()) {
      EXPECT_TRUE(got->isError);
      EXPECT_EQ(got->text, c.refusal);
      continue;
    }
    ASSERT_FALSE(got->isError) << got->text;
    auto link = json::Parse(got->text);
    ASSERT_OK(link);
    EXPECT_TRUE(std::string((*link)["link"]).starts_with("http://127.0.0.1:9000/photos/a.jpg?")) << got->text;
    EXPECT_EQ((*link)["method"], c.method);
  }
  // Each ask reached bucketlink with the caller named by its subject.
  const int calls = LinkCalls();
  EXPECT_EQ(calls, 6);
  for (const auto& s : b_->Sent("bucketlink")) {
    if (s.method != "tools/call") continue;
    EXPECT_TRUE(s.params.find(R"("orvel/caller":"node-a.)") != std::string::npos ||
                s.params.find(R"("orvel/caller":"node-b.app")") != std::string::npos)
        << s.params;
  }

  // Holding node-a's credentials, an ask that claims node-b's app, on
  // either form of subject: the server refuses to carry it, and bucketlink
  // never hears of it.
  for (const std::string forged : {"orvel.ask.bucketlink.bucketlink%2Elink.node-b.app",
                                   "orvel.ask-on.node-b.bucketlink.bucketlink%2Elink.node-b.app"}) {
    Client forger(As("node-a"), "_INBOX.node-a");
    natsMsg* reply = nullptr;
    EXPECT_NE(natsConnection_RequestString(&reply, forger.nc(), forged.c_str(),
                                           R"({"bucket":"photos","key":"a.jpg","method":"put"})", 500),
              NATS_OK);
    natsMsg_Destroy(reply);
    ASSERT_TRUE(a_->WaitUntil([&] { return !forger.Complaint().empty(); }, 5000ms)) << forged;
    EXPECT_NE(forger.Complaint().find("Permissions Violation for Publish to \"" + forged + "\""), std::string::npos)
        << forger.Complaint();
  }
  EXPECT_EQ(LinkCalls(), calls);
}

}  // namespace
}  // namespace orvel::bucketlink

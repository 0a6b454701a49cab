// Misconfigurations of orvel-node and orvel-call against a real
// nats-server with the permissions `orvel-node permissions` writes: each is
// told plainly (which server, without its password, and the server's
// reason; a refusal by the bus, naming its subject) with the exit status a
// script can act on, and a request the server refuses fails when it is
// refused rather than at the end of its wait.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <fmt/format.h>

#include "orvel-node/jetstream/jetstream_states.h"
#include "orvel-node/jetstream/refusal.h"
#include "orvel-node/jetstream/server_login.h"
#include "orvel-node/jetstream/testing/nats_server.h"
#include "orvel-node/natsbus/permissions.h"
#include "orvel-node/natsbus/testing/permitted_server.h"

namespace orvel::node::natsbus {
namespace {

using jetstream::testing::NatsServer;

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

class Misconfiguration : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = NatsServer::NotInstalled(); !why.empty()) GTEST_SKIP() << why;
    char folder[] = "/tmp/orvel-misconfiguration.XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    dir_ = folder;
    for (const char* user : {"node-a", "node-b", "operator"}) {
      Write(fmt::format("{}.password", user), testing::PasswordOf(user) + "\n");
    }
    Write("wrong.password", "not-the-password\n");
    Write("not.creds", "this is no credentials file\n");
    auto s = testing::PermittedServer(
        R"({"nodes": [{"node": "node-a", "modules": ["demo"]}, {"node": "node-b", "modules": ["other", "third"]}],
            "operators": ["operator"],
            "modules": {"demo": {"states": ["notes"], "follows": ["other.notes"]}, "other": {"states": ["notes"]},
                        "third": {"states": ["notes"]}}})");
    ASSERT_TRUE(s) << s.error().text();
    server_ = std::move(*s);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Url() const { return fmt::format("nats://127.0.0.1:{}", server_->Port()); }

  // Runs `command` with `input` on its standard input.
  Ran Run(const std::string& command, const std::string& input) {
    Write("input", input);
    std::string line = fmt::format("{} <{} >{} 2>{}", command, Path("input"), Path("out"), Path("err"));
    int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(Path("out")), Slurp(Path("err"))};
  }

  std::string dir_;
  std::unique_ptr<NatsServer> server_;
};

TEST_F(Misconfiguration, EachIsToldPlainlyWithItsExitStatus) {
  const std::string node = fmt::format("{} --node node-a --module demo", ORVEL_NODE_PROGRAM);
  const std::string demo = std::string(" -- ") + ORVEL_NODE_DEMO;
  const std::string call = ORVEL_CALL;
  const std::string login = fmt::format("--nats {} --nats-user node-a --nats-password-file {}", Url(), Path("node-a.password"));
  const std::string server = fmt::format("NATS at {}", Url());
  struct Case {
    std::string what;
    std::string command;
    std::string input;
    int status;
    bool onStdout;      // the line is the second of standard output (after "ready"), else standard error's first
    std::string line;   // what it begins with (orvel-node's diagnostics after their time)
  } cases[] = {
      {"a wrong password", fmt::format("{} --nats {} --nats-user node-a --nats-password-file {}{}", node, Url(),
                                       Path("wrong.password"), demo),
       "", 1, false, "error [orvel-node] " + server + ": the server refused the login (nats: Authorization Violation)"},
      {"a wrong password in the URL",
       fmt::format("{} --nats nats://node-a:not-the-password@127.0.0.1:{}{}", node, server_->Port(), demo), "", 1, false,
       "error [orvel-node] " + server + ": the server refused the login (nats: Authorization Violation)"},
      {"a credentials file that is not one", fmt::format("{} --nats {} --nats-creds {}{}", node, Url(), Path("not.creds"), demo),
       "", 1, false, fmt::format("error [orvel-node] {}: the connection failed (nats: no nkey user seed found in '{}')", server,
                                 Path("not.creds"))},
      {"an unreachable server", fmt::format("{} --nats nats://u:secret@127.0.0.1:1{}", node, demo), "", 1, false,
       "error [orvel-node] NATS at nats://127.0.0.1:1: no server answers there (nats: No server available for connection)"},
      {"a user without its password", fmt::format("{} --nats {} --nats-user node-a{}", node, Url(), demo), "", 1, false,
       "error [orvel-node] a NATS user needs its password file, and a password file its user"},
      {"a topic the node's modules do not publish", fmt::format("{} {}{}", node, login, demo),
       "publish other.topic {}\n", 0, true,
       "error the bus refused publishing on other.topic: Permissions Violation for Publish to \"other.topic\""},
      {"a state the node's modules follow but do not keep", fmt::format("{} {}{}", node, login, demo),
       "put other.notes k \"x\"\n", 0, true,
       "error the bus refused the state other.notes, put k: Permissions Violation for Publish to \"$KV.other_notes.k\""},
      {"a state the node's modules neither keep nor follow", fmt::format("{} {}{}", node, login, demo),
       "put third.notes k \"x\"\n", 0, true,
       "error the bus refused the state third.notes, opening the bucket third_notes: Permissions Violation for Publish "
       "to \"$JS.API.STREAM.INFO.KV_third_notes\""},
      {"another node's credentials",
       fmt::format("{} --node node-b --module other --nats {} --nats-user node-a --nats-password-file {}{}",
                   ORVEL_NODE_PROGRAM, Url(), Path("node-a.password"), demo),
       "call other.ask {\"key\":\"demo.echo\",\"body\":{}}\n", 0, true,
       "failed other.ask the bus refused the answers' inbox _INBOX.node-b."},
      {"orvel-call with a wrong password",
       fmt::format("{} --nats {} --nats-user operator --nats-password-file {} demo.echo", call, Url(), Path("wrong.password")),
       "", 1, false, "orvel-call: " + server + ": the server refused the login (nats: Authorization Violation)"},
      {"orvel-call with a wrong password in the URL",
       fmt::format("{} --nats nats://operator:not-the-password@127.0.0.1:{} demo.echo", call, server_->Port()), "", 1,
       false, "orvel-call: " + server + ": the server refused the login (nats: Authorization Violation)"},
      {"orvel-call claiming a node",
       fmt::format("{} --nats {} --nats-user operator --nats-password-file {} --caller node-b.x demo.echo", call, Url(),
                   Path("operator.password")),
       "", 1, false, "orvel-call: the bus refused reading the answers' inbox _INBOX.node-b."},
      {"orvel-call at an unreachable server", fmt::format("{} --nats nats://127.0.0.1:1 demo.echo", call), "", 1, false,
       "orvel-call: NATS at nats://127.0.0.1:1: no server answers there (nats: No server available for connection)"},
  };
  for (const auto& c : cases) {
    Ran ran = Run(c.command, c.input);
    EXPECT_EQ(ran.status, c.status) << c.what << "\n" << ran.out << ran.err;
    std::string line;
    if (c.onStdout) {
      std::istringstream lines(ran.out);
      std::string first;
      std::getline(lines, first);
      EXPECT_TRUE(first.starts_with("ready ")) << c.what << ": " << first;
      std::getline(lines, line);
    } else {
      line = FirstLine(ran.err);
      // orvel-node's lines begin with their time.
      if (line.starts_with("20") && line.find(' ') != std::string::npos) line.erase(0, line.find(' ') + 1);
      EXPECT_EQ(ran.out, "") << c.what << ": the module never ran";
    }
    EXPECT_TRUE(line.starts_with(c.line)) << c.what << "\n  printed:  " << line << "\n  expected: " << c.line;
    EXPECT_EQ((ran.out + ran.err).find("not-the-password"), std::string::npos) << c.what << ": a password printed";
    EXPECT_EQ((ran.out + ran.err).find("secret"), std::string::npos) << c.what << ": a password printed";
  }
}

TEST_F(Misconfiguration, ARefusedAskFailsAtOnceAndTheRefusalIsLoggedWithItsSubject) {
  // node-a's demo asks as itself, but its user may not ask as another module.
  Ran ran = Run(fmt::format("{} --node node-a --module other --nats {} --nats-user node-a --nats-password-file {} -- {}",
                            ORVEL_NODE_PROGRAM, Url(), Path("node-a.password"), ORVEL_NODE_DEMO),
                "call other.ask {\"key\":\"demo.echo\",\"body\":{}}\n");
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find("failed other.ask the bus refused the ask of demo.echo: Permissions Violation for Publish to "
                         "\"orvel.ask.demo.echo.node-a.other\""),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.err.find("[orvel-node] nats: Permissions Violation for Publish to \"orvel.ask.demo.echo.node-a.other\""),
            std::string::npos)
      << ran.err;
}

TEST_F(Misconfiguration, ARefusedStateWriteFailsAtOnceAndTheRefusalIsLoggedOnceWithItsSubject) {
  // The module other, run on node-a, may read other.notes (node-a's demo
  // follows it) but not write it.
  Ran ran = Run(fmt::format("{} --node node-a --module other --nats {} --nats-user node-a --nats-password-file {} -- {}",
                            ORVEL_NODE_PROGRAM, Url(), Path("node-a.password"), ORVEL_NODE_DEMO),
                "call other.note {\"key\":\"k\",\"text\":\"t\"}\n");
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find("failed other.note the bus refused the state other.notes, create k: Permissions Violation for "
                         "Publish to \"$KV.other_notes.k\""),
            std::string::npos)
      << ran.out;
  const std::string logged = "[orvel-node] nats: Permissions Violation for Publish to \"$KV.other_notes.k\"";
  const std::size_t at = ran.err.find(logged);
  EXPECT_NE(at, std::string::npos) << ran.err;
  EXPECT_EQ(ran.err.find(logged, at + 1), std::string::npos) << "logged more than once:\n" << ran.err;
}

template <class T>
Error ErrorOf(const Result<T>& r) {
  return r ? Error() : r.error();
}

TEST_F(Misconfiguration, EachStateRequestTheServerRefusesFailsAtOnceNamingItsSubject) {
  using namespace std::chrono_literals;
  // A request unanswered would fail only after this wait: each refusal must
  // come far sooner, while the requests the server permits still work.
  constexpr auto kWait = 30s;
  jetstream::JetStreamOptions o;
  o.Url = Url();
  o.User = "node-a";
  o.PasswordFile = Path("node-a.password");
  o.InboxPrefix = jetstream::InboxPrefixOf("node-a");
  o.RequestWait = kWait;
  auto connected = jetstream::JetStreamStates::Connect(o);
  ASSERT_TRUE(connected) << connected.error().text();
  jetstream::JetStreamStates& states = **connected;
  ASSERT_TRUE(states.Connected());

  const std::string write = ": Permissions Violation for Publish to \"$KV.other_notes.k\"";
  const std::string open =
      ", opening the bucket third_notes: Permissions Violation for Publish to \"$JS.API.STREAM.INFO.KV_third_notes\"";
  auto watch = [&](const std::string& key) {
    auto w = states.Watch("third.notes", key, [](const node::Change&) {}, nullptr);
    if (w) states.Unwatch(*w);
    return ErrorOf(w);
  };
  struct Case {
    std::string what;
    std::function<Error()> request;
    std::string refusal;  // none when permitted
  } cases[] = {
      {"a put of a followed state", [&] { return ErrorOf(states.Put("other.notes", "k", "1", std::nullopt)); },
       "the state other.notes, put k" + write},
      {"a create of a followed state", [&] { return ErrorOf(states.Create("other.notes", "k", "1", 60s)); },
       "the state other.notes, create k" + write},
      {"an update of a followed state", [&] { return ErrorOf(states.Update("other.notes", "k", "1", 1)); },
       "the state other.notes, update k" + write},
      {"a deletion of a followed state", [&] { return ErrorOf(states.Delete("other.notes", "k", 1)); },
       "the state other.notes, delete k" + write},
      {"a get of a followed state", [&] { return ErrorOf(states.Get("other.notes", "k")); }, ""},
      {"a put of an own state", [&] { return ErrorOf(states.Put("demo.notes", "k", "1", std::nullopt)); }, ""},
      {"a get of another's state", [&] { return ErrorOf(states.Get("third.notes", "k")); }, "the state third.notes" + open},
      {"the keys of another's state", [&] { return ErrorOf(states.Keys("third.notes")); }, "the state third.notes" + open},
      {"a watch of another's state", [&] { return watch(""); }, "the state third.notes" + open},
      {"a key's watch of another's state", [&] { return watch("k"); }, "the state third.notes" + open},
      {"a put of a followed state again", [&] { return ErrorOf(states.Put("other.notes", "k", "2", std::nullopt)); },
       "the state other.notes, put k" + write},
      {"a put of an own state again", [&] { return ErrorOf(states.Put("demo.notes", "k", "2", std::nullopt)); }, ""},
  };
  for (const auto& c : cases) {
    const auto began = std::chrono::steady_clock::now();
    Error err = c.request();
    const auto took = std::chrono::steady_clock::now() - began;
    if (c.refusal.empty()) {
      EXPECT_FALSE(err) << c.what << ": " << err.text();
      continue;
    }
    EXPECT_TRUE(err.Is(jetstream::ErrRefused)) << c.what << ": " << err.text();
    EXPECT_EQ(err.text(), "the bus refused " + c.refusal) << c.what;
    EXPECT_LT(took, kWait / 3) << c.what << ": told only when the request's wait ran out";
  }
}

}  // namespace
}  // namespace orvel::node::natsbus

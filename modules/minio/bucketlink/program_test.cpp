// The program bucketlink as the node runtime starts it: its start-up
// checks, its one tool, decisions that read the seat holders through the
// runtime's kept state, unproven callers, and its end.
#include <chrono>
#include <map>
#include <memory>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "modules/minio/bucketlink/testing/link_files.h"
#include "orvel-node/module_pipes.h"
#include "orvel-node/runtime.h"
#include "sdk/base/testing/ok.h"
#include "sdk/json/value.h"

namespace orvel::bucketlink {
namespace {

using namespace std::chrono_literals;

// Runs the bucketlink program as a process of its own and judges it by its answers, error lines
// and exit status. The fixture writes the configuration, secret and grant files; most tests then
// start the program under a node::Runtime, which also holds the seat records it asks for, and
// request links as various callers. The last three tests spawn it over bare pipes instead, to see
// raw lines and the exit status. Each test has a fixture of its own, so changed grants or records
// do not reach the next one.
const std::string kProgram = BUCKETLINK_PROGRAM;
const std::string kHolders = "orvel-delivery-assigner.seat-holders";

// Builds one seat record. An empty `node` leaves that member out, which makes the record
// seat-wide, and `list` is inserted as ready JSON, so it must already be valid objects parted by
// commas. Doubled braces are fmt's escape for single ones: seat "readers" with no node begins
// {"v":1,"seat":"readers","scope":"node","holders":[.
std::string holders(const std::string& seat, const std::string& node, const std::string& list) {
  std::string nodeMember = node.empty() ? "" : fmt::format(R"("node":"{}",)", node);
  return fmt::format(R"({{"v":1,"seat":"{}","scope":"node",{}"holders":[{}]}})", seat, nodeMember, list);
}

class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() {
    files_.WriteConfig(R"({"scheme":"http","at":"127.0.0.1","port":"9000"})");
    // The line end is not part of the secret: ReadSecret trims white space at both ends.
    files_.WriteSecret("photos", "a-secret-of-photos\n");
    // The grants that the tests rely on: app on node-a is the consumer of photos, holders of seat
    // readers may get, and module writer may put.
    files_.WriteGrants(R"({"given":[{"from":"app","node":"node-a","values":{"shares":[)"
                       R"({"to":"seat:readers","methods":["get"]},{"to":"writer","methods":["put"]}]},)"
                       R"("derived":{"bucket":"photos"}}]})");
  }

  // Returned by value, so a test can blank or add a variable without touching the others.
  std::map<std::string, std::string> env() const {
    return {{"BUCKETLINK_CONFIG", files_.configPath()},
            {"ORVEL_MINIO_LINKS", files_.linksDir()},
            {"ORVEL_RECEIVES", files_.receives()}};
  }

  void start() { ASSERT_OK(runtime_.Start("bucketlink", kProgram, {}, env())) << "bucketlink did not start"; }

  node::CallAnswer call(const std::string& caller, const std::string& method, const std::string& key = "a.jpg") {
    auto got = runtime_.CallTool("bucketlink", "bucketlink.link",
                                 fmt::format(R"({{"bucket":"photos","key":"{}","method":"{}"}})", key, method), caller);
    // A fatal assertion needs a function that returns void, so a call without an answer is
    // recorded as a failure here and an error answer with empty text takes its place.
    EXPECT_OK(got);
    return got ? *got : node::CallAnswer{"", true};
  }

  void expectLink(const node::CallAnswer& answer, const std::string& method) {
    ASSERT_FALSE(answer.isError) << answer.text;
    auto v = json::Parse(answer.text);
    ASSERT_OK(v) << answer.text;
    EXPECT_TRUE(std::string((*v)["link"]).starts_with("http://127.0.0.1:9000/photos/a.jpg?")) << answer.text;
    EXPECT_EQ((*v)["method"], method);
    // call() sends no "seconds", so the default applies.
    EXPECT_EQ((*v)["seconds"], 300);
    // The link is signed with the secret, but the answer must never carry the secret itself.
    EXPECT_EQ(answer.text.find("a-secret-of-photos"), std::string::npos);
  }

  // Declared before runtime_, so destroyed after it: the files outlast the runtime whose program
  // reads them.
  testing::LinkFiles files_;
  node::Runtime runtime_;  // proves callers on node "node-a"
};

TEST_F(ProgramTest, ServesTheOneToolAndEndsWithItsInput) {
  start();
  EXPECT_EQ(runtime_.Tools("bucketlink"), std::vector<std::string>{"bucketlink.link"});
  // Guards the loop below: without a recorded "tools/list" its checks would not run at all and the
  // test would pass on nothing.
  bool listed = false;
  for (const auto& sent : runtime_.Sent("bucketlink")) {
    if (sent.method != "tools/list") continue;
    listed = true;
    auto result = json::Parse(sent.result);
    ASSERT_OK(result) << sent.result;
    const json::Value& tool = (*result)["tools"][0];
    EXPECT_EQ(tool["inputSchema"]["type"], "object");
    // The js delimiter is needed because the description holds a closing parenthesis followed by a
    // quote, which would end a plain raw string early.
    EXPECT_EQ(tool["inputSchema"]["properties"]["seconds"],
              json::Value::parse(
                  R"js({"type":"integer","description":"how long the link lives, 1 to 600 (default 300)"})js"));
    EXPECT_TRUE(std::string(tool["description"]).starts_with("A signed link to one object of a bucket"));
  }
  EXPECT_TRUE(listed);
  expectLink(call("node-a.app", "put"), "put");
  EXPECT_OK(runtime_.Stop("bucketlink")) << "the program ends with status 0 at the end of its input";
}

TEST_F(ProgramTest, ReadsTheSeatHoldersFromTheAssigner) {
  // The key is the seat's name for the seat-wide record, and seat, dot, node for the record of one
  // node.
  ASSERT_OK(runtime_.Put(kHolders, "readers", holders("readers", "", R"({"module":"viewer","node":"node-b"})")));
  ASSERT_OK(
      runtime_.Put(kHolders, "readers.node-c", holders("readers", "node-c", R"({"module":"other","node":"node-c"})")));
  start();
  // Seat-wide record for node-b; node-c's own record takes its place there.
  expectLink(call("node-b.viewer", "get"), "get");
  node::CallAnswer refused = call("node-c.viewer", "get");
  EXPECT_TRUE(refused.isError);
  EXPECT_EQ(refused.text,
            "link: node-c.viewer may not get in bucket photos: it is not the bucket's consumer and no share of the "
            "bucket names it for that method");
  // A seat share for get does not give put.
  refused = call("node-b.viewer", "put");
  // This wording differs from the one above because a share does name the caller, only for another
  // method; the message then says what the caller may do.
  EXPECT_EQ(refused.text,
            "link: node-b.viewer may not put in bucket photos: the bucket's shares give this caller "
            "get, not put");
}

TEST_F(ProgramTest, KeepsTheSeatHoldersForAMinute) {
  ASSERT_OK(runtime_.Put(kHolders, "readers", holders("readers", "", R"({"module":"viewer","node":"node-b"})")));
  start();
  // This call makes the program read the holders and keep them. Without it, the refusal and the
  // deletion below would meet a first reading. The test also needs both calls to fall within the
  // same minute.
  expectLink(call("node-b.viewer", "get"), "get");
  // Within the minute nothing is read again: a refusal of the next listing
  // goes unnoticed, and a holder that left still counts.
  runtime_.RefuseNext("orvel/state.keys", 1, "the state is not readable now");
  runtime_.Delete(kHolders, "readers");
  // A new reading could not give this link: the listing would be refused, and the record is gone.
  expectLink(call("node-b.viewer", "get"), "get");
}

TEST_F(ProgramTest, ASeatThatCannotBeReadIsToldUnlessAnotherShareLetsIn) {
  start();
  // Set before the first call that needs the seat, because a successful reading would be kept and
  // would hide the failure.
  runtime_.RefuseNext("orvel/state.keys", 1, "the state is not readable now");
  node::CallAnswer refused = call("node-b.viewer", "get");
  EXPECT_TRUE(refused.isError);
  EXPECT_EQ(refused.text,
            "link: node-b.viewer may not get in bucket photos: a share names seat readers and the placement seat's "
            "holders cannot be read to tell whether this caller holds it: the state is not readable now");

  // The grants are replaced while the program runs, and the next call is expected to follow them.
  // Module viewer is now named directly, next to the seat.
  files_.WriteGrants(R"({"given":[{"from":"app","values":{"shares":[)"
                     R"({"to":"seat:readers","methods":["get"]},{"to":"viewer","methods":["get"]}]},)"
                     R"("derived":{"bucket":"photos"}}]})");
  runtime_.RefuseNext("orvel/state.get", 1, "the key is not readable now");
  // The record names module other, so the seat could not admit viewer even if it were read. The
  // link below can come only from the share that names the module.
  ASSERT_OK(runtime_.Put(kHolders, "readers", holders("readers", "", R"({"module":"other","node":"node-b"})")));
  expectLink(call("node-b.viewer", "get"), "get");
}

TEST_F(ProgramTest, LetsTheConsumerInOnItsNodeOnly) {
  start();
  // No share names app. It gets in as the consumer alone, and the "node" in the grant ties that to
  // node-a, so the same module on node-b is refused.
  expectLink(call("node-a.app", "get"), "get");
  EXPECT_EQ(call("node-b.app", "get").text,
            "link: node-b.app may not get in bucket photos: it is not the bucket's consumer and no share of the "
            "bucket names it for that method");
  // A share naming a module lets it in on any node.
  expectLink(call("node-z.writer", "put"), "put");
}

// Arguments as callers may write them: a number no double holds is refused
// where the tool reads a number, and changes nothing elsewhere.
TEST_F(ProgramTest, ANumberNoDoubleHoldsIsReadAsItsText) {
  start();
  const std::string digits401 = "1" + std::string(400, '0');
  const std::string given = R"("bucket":"photos","key":"a.jpg","method":"get")";
  const struct {
    std::string arguments;
    std::string refusal;  // empty: a link
  } cases[] = {
      {"{" + given + R"(,"seconds":1e400})", "link: seconds 1e400 is not a whole number"},
      {"{" + given + R"(,"seconds":1e309})", "link: seconds 1e309 is not a whole number"},
      {"{" + given + R"(,"seconds":-1E400})", "link: seconds -1E400 is not a whole number"},
      {"{" + given + R"(,"seconds":)" + digits401 + "}", "link: seconds " + digits401 + " is not a whole number"},
      {"{" + given + R"(,"seconds":1e308})", "link: seconds 1e+308 is not a whole number"},
      {"{" + given + R"(,"size":1e400})", ""},
      {R"({"size":-1E400,)" + given + R"(,"more":[)" + digits401 + "]}", ""},
  };
  for (const auto& c : cases) {
    auto got = runtime_.CallTool("bucketlink", "bucketlink.link", c.arguments, "node-a.app");
    ASSERT_OK(got) << c.arguments;
    if (c.refusal.empty()) {
      expectLink(*got, "get");
    } else {
      EXPECT_TRUE(got->isError) << c.arguments;
      EXPECT_EQ(got->text, c.refusal) << c.arguments;
    }
  }
}

TEST_F(ProgramTest, GivesNothingToAnUnprovenOrMalformedCaller) {
  start();
  // "" sends no "_meta" at all.
  for (const std::string caller : {"", "node-a", "node-a.app.extra", "node-a..app", "node a.app"}) {
    node::CallAnswer refused = call(caller, "get");
    EXPECT_TRUE(refused.isError) << caller;
    // These two names are quoted in the refusal as they stand, though neither is one node and one
    // module joined by a dot. For the other callers the message says "unproven".
    const bool proven = caller == "node-a" || caller == "node-a.app.extra";  // bus user names the runtime may send
    EXPECT_EQ(refused.text,
              fmt::format("link: the caller is \"{}\": the runtime did not prove who asks, and a link is not given "
                          "to an unproven caller",
                          proven ? caller : "unproven"))
        << caller;
  }
}

// The program run with its standard error on its standard output.
std::unique_ptr<node::ModulePipes> spawnMerged(const std::map<std::string, std::string>& env) {
  // The word after the shell's command text becomes $0, so the program's path needs no quoting of
  // its own. With exec the program replaces the shell, so the process waited for and its exit
  // status are the program's.
  auto pipes = node::ModulePipes::Spawn("/bin/sh", {"-c", "exec \"$0\" 2>&1", kProgram}, env);
  EXPECT_OK(pipes);
  return pipes ? std::move(*pipes) : nullptr;
}

TEST_F(ProgramTest, StopsAtStartWhenAVariableIsMissing) {
  for (const std::string name : {"BUCKETLINK_CONFIG", "ORVEL_MINIO_LINKS", "ORVEL_RECEIVES"}) {
    // A value of nothing but white space must be refused like an empty one.
    for (const std::string value : {"", "  \t"}) {
      // A fresh set for each case, so only the variable under test is blank and the message must
      // name that one.
      auto vars = env();
      vars[name] = value;
      auto program = spawnMerged(vars);
      ASSERT_TRUE(program);
      auto line = program->Next(5000ms);
      ASSERT_TRUE(line) << name;
      EXPECT_EQ(*line, "[bucketlink] " + name + " is not given: the manifest names it");
      EXPECT_FALSE(program->Next(2000ms)) << "one line only";
      EXPECT_TRUE(program->Wait());
      EXPECT_EQ(program->exitStatus(), 1);
    }
  }
}

TEST_F(ProgramTest, StopsWithStatusOneOnAReadError) {
  // A line longer than the session reads: with no newline, and a ping one
  // byte over the bound whose newline comes in a second write just after
  // the bound (a read holding the line's end once let it pass).
  const std::string head = R"({"id":"big","method":"ping","pad":")";
  std::string ping = head + std::string((16 << 20) + 1 - head.size() - 2, 'x') + "\"}\n";
  const std::size_t cut = (16 << 20) - 100;
  const std::vector<std::vector<std::string>> writes = {{std::string(17 << 20, 'x')},
                                                        {ping.substr(0, cut), ping.substr(cut)}};
  for (const auto& parts : writes) {
    auto program = spawnMerged(env());
    ASSERT_TRUE(program);
    for (const std::string& part : parts) {
      program->SendRaw(part);
      std::this_thread::sleep_for(20ms);
    }
    auto line = program->Next(10000ms);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "[bucketlink] a line from the runtime is longer than the 16777215 bytes a session reads");
    program->CloseInput();  // a program that read the line on ends with status 0
    EXPECT_TRUE(program->Wait());
    EXPECT_EQ(program->exitStatus(), 1);
  }
}

// Input that ends while calls still run: every answer the program's reader
// gave (pings, calls of tools it does not have) is on the pipe before the
// process ends, each line whole. One CPU for the program, so that the
// reader, the calls and the end race as they do on a busy node.
TEST_F(ProgramTest, AnswersEverythingItReadBeforeItsInputEnded) {
  // The outcome of a race varies from run to run, hence several rounds, each with 400 times three
  // requests, 1200 lines.
  constexpr int kRounds = 12;
  constexpr int kCalls = 400;
  for (int round = 0; round < kRounds; ++round) {
    auto vars = env();
    vars["ORVEL_SERVED_MODULE"] = "bucketlink";
    auto spawned = node::ModulePipes::Spawn(kProgram, {}, vars);
    ASSERT_OK(spawned);
    auto& program = **spawned;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    // Done before any input is sent, because a thread takes on the CPU mask of the thread that
    // starts it, while threads already running keep theirs. It fails where CPU 0 is not open to
    // the test.
    ASSERT_EQ(::sched_setaffinity(program.pid(), sizeof one, &one), 0);
    std::string input;
    for (int i = 0; i < kCalls; ++i) {
      // One index serves all three requests: for 7 the ids are call-7, ping-7 and none-7. No
      // runtime stands between here, so the test writes the caller into "_meta" itself.
      input += fmt::format(
          R"({{"jsonrpc":"2.0","id":"call-{0}","method":"tools/call","params":{{"name":"bucketlink.link","arguments":{{"bucket":"photos","key":"a.jpg","method":"get"}},"_meta":{{"orvel/caller":"node-a.app"}}}}}})"
          "\n"
          R"({{"jsonrpc":"2.0","id":"ping-{0}","method":"ping"}})"
          "\n"
          R"({{"jsonrpc":"2.0","id":"none-{0}","method":"tools/call","params":{{"name":"bucketlink.none"}}}})"
          "\n",
          i);
    }
    ASSERT_TRUE(program.SendRaw(input));
    // Closed straight after the last request, so that the end of input can overtake calls still
    // running on their tasks.
    program.CloseInput();
    std::map<std::string, int> seen;
    int pings = 0, missing = 0;
    // Ends when the output closes or nothing comes for ten seconds; in the second case the counts
    // below show what is lacking.
    while (auto line = program.Next(10000ms)) {
      auto v = json::Parse(*line);
      ASSERT_OK(v) << "a cut line: " << *line;
      std::string id = (*v)["id"].get<std::string>();
      // An id answered twice fails here, so a full count below means one answer for each request.
      EXPECT_EQ(++seen[id], 1) << id;
      if (id.starts_with("ping-")) ++pings;
      if (id.starts_with("none-")) {
        ++missing;
        EXPECT_EQ((*v)["error"]["message"].get<std::string>(), "bucketlink has no tool bucketlink.none");
      }
    }
    EXPECT_OK(program.Wait());
    // Only pings and unknown tools are counted. Link calls run on tasks that the process may leave
    // unfinished when it ends, so their answers may be absent, though not repeated or cut.
    EXPECT_EQ(pings, kCalls) << "round " << round;
    EXPECT_EQ(missing, kCalls) << "round " << round;
  }
}

}  // namespace
}  // namespace orvel::bucketlink

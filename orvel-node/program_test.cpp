// The program orvel-node, run as a child with the demo module under it and
// driven by its control lines.
#include <gtest/gtest.h>

#include "orvel-node/module_pipes.h"

namespace orvel::node {
namespace {

using namespace std::chrono_literals;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = ModulePipes::Spawn(ORVEL_NODE_PROGRAM, {"--module", "demo", "--env", "GREETING=hi", "--", ORVEL_NODE_DEMO},
                                {});
    ASSERT_TRUE(p) << p.error().text();
    program_ = std::move(*p);
    ASSERT_EQ(Next(),
              "ready demo demo.echo demo.caller demo.env demo.note demo.announce demo.ask demo.fail demo.count");
  }

  std::string Next(std::chrono::milliseconds timeout = 5000ms) {
    auto line = program_->Next(timeout);
    return line ? *line : "(nothing)";
  }

  // Sends a control line and expects these output lines, in order.
  void Expect(std::string_view control, std::vector<std::string> lines) {
    ASSERT_TRUE(program_->Send(control));
    for (const auto& want : lines) EXPECT_EQ(Next(), want) << control;
  }

  std::unique_ptr<ModulePipes> program_;
};

TEST_F(ProgramTest, ControlLinesDriveTheModuleAndWhatItDoesIsPrinted) {
  Expect(R"(call demo.env {"name":"GREETING"})",
         {R"(answer demo.env {"module":"demo","name":"GREETING","value":"hi"})"});
  Expect("call demo.caller", {R"(answer demo.caller {"caller":"operator"})"});
  Expect("caller node-b.ops", {});
  Expect("call demo.caller {}", {R"(answer demo.caller {"caller":"node-b.ops"})"});
  Expect(R"(call demo.note {"key":"k","text":"hello"})",
         {R"(change demo.notes k put 1 "hello")", R"(answer demo.note {"key":"k","revision":1})"});
  Expect("get notes k", {R"(entry notes k 1 "hello")"});
  Expect(R"(put observer.findings f {"v": 1})", {R"(change observer.findings f put 1 {"v": 1})"});
  Expect("keys observer.findings", {"keys observer.findings f"});
  Expect("delete notes k", {"change demo.notes k delete 2"});
  Expect("get notes k", {"none notes k"});
  Expect(R"(call demo.announce {"what":"it"})",
         {R"(published orvel.seat.demo.event.announced {"what":"it"})",
          R"(answer demo.announce {"published":"orvel.seat.demo.event.announced"})"});
  Expect(R"(call demo.fail {"why":"no"})", {"failed demo.fail no"});
  Expect("call demo.none", {"error demo has no tool demo.none"});
  Expect(
      "frobnicate",
      {"error frobnicate is not a command (call, caller, put, delete, get, keys, publish, refuse, refuse-every, refused, quit)"});
  ASSERT_TRUE(program_->Send("put s k not-json"));
  std::string refused = Next();
  EXPECT_EQ(refused.rfind("error the value for k in the state demo.s is not JSON: json: ", 0), 0u) << refused;
}

TEST_F(ProgramTest, RefusedRequestsAreAnsweredWithTheTextUndoneAndCounted) {
  // The demo's note reads its key first: the refused read is retried by the
  // module's library (a text of the bus delivering nothing), the other
  // refusal is given up and told as the tool's failure.
  Expect("refuse orvel/state.get 1 nats: no responders available for request", {});
  Expect(R"(call demo.note {"key":"k","text":"late"})",
         {R"(change demo.notes k put 1 "late")", R"(answer demo.note {"key":"k","revision":1})"});
  Expect("refuse orvel/state.get 1 the disk is on fire", {});
  ASSERT_TRUE(program_->Send(R"(call demo.note {"key":"k","text":"never"})"));
  EXPECT_NE(Next().find("the disk is on fire"), std::string::npos);
  Expect("get notes k", {R"(entry notes k 1 "late")"});
  Expect("refused", {"refused 2"});
  Expect("refuse orvel/state.get none x", {"error refuse needs a count of requests above 0, not none"});
  // Every second read from now on (a note reads once): the first note's
  // read is taken, the second's refused and asked again (the third read).
  Expect("refuse-every orvel/state.get 2 nats: no responders available for request", {});
  Expect(R"(call demo.note {"key":"k","text":"again"})",
         {R"(change demo.notes k put 2 "again")", R"(answer demo.note {"key":"k","revision":2})"});
  Expect("refused", {"refused 2"});
  Expect(R"(call demo.note {"key":"k","text":"and again"})",
         {R"(change demo.notes k put 3 "and again")", R"(answer demo.note {"key":"k","revision":3})"});
  Expect("refused", {"refused 3"});
  Expect("refuse-every orvel/state.get 0 x", {"error refuse-every needs a count of requests above 0, not 0"});
}

TEST_F(ProgramTest, EventsReachTheModulesSubscriptions) {
  // The demo subscribes from a task of its own once served: publish until it hears.
  const std::string heard = R"(published orvel.seat.demo.event.heard {"body":[1],"key":"demo.inbox.a"})";
  bool got = false;
  for (auto deadline = std::chrono::steady_clock::now() + 5s; !got && std::chrono::steady_clock::now() < deadline;) {
    ASSERT_TRUE(program_->Send("publish demo.inbox.a [1]"));
    auto line = program_->Next(100ms);
    got = line && *line == heard;
  }
  EXPECT_TRUE(got);
}

TEST_F(ProgramTest, TheEndOfInputEndsTheModuleAndTheProgram) {
  Expect("# a comment, then nothing", {});
  program_->CloseInput();
  EXPECT_EQ(Next(), "ended demo");
  EXPECT_FALSE(program_->Wait());
  EXPECT_EQ(program_->exitStatus(), 0);
}

TEST(Program, AModuleThatEndsBeforeAnsweringEndsTheProgramWithStatusOne) {
  auto p = ModulePipes::Spawn(ORVEL_NODE_PROGRAM, {"--module", "x", "--", "/bin/false"}, {});
  ASSERT_TRUE(p);
  auto line = (*p)->Next(5000ms);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->rfind("ended x the module x did not list its tools: no responders", 0), 0u) << *line;
  EXPECT_TRUE((*p)->Wait());
  EXPECT_EQ((*p)->exitStatus(), 1);
}

TEST(Program, AWrongCommandLineIsRefusedWithStatusTwo) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--", "/bin/true"}, std::vector<std::string>{"--module", "x"},
        std::vector<std::string>{"--module", "x", "--env", "novalue", "--", "/bin/true"}}) {
    auto p = ModulePipes::Spawn(ORVEL_NODE_PROGRAM, args, {});
    ASSERT_TRUE(p);
    EXPECT_TRUE((*p)->Wait());
    EXPECT_EQ((*p)->exitStatus(), 2);
  }
}

}  // namespace
}  // namespace orvel::node

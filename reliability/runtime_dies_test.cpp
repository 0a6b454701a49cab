// The runtime dying under each program: its input ending in the middle of
// a line, or while the program waits on a request of its own, or the link
// reset with the program's output unread. The program ends at once with 0
// at the end of its input and 1 on a read error, and every line it wrote
// is one whole JSON message, no id answered twice.
#include <cctype>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "modules/minio/bucketlink/testing/link_files.h"
#include "reliability/child.h"
#include "sdk/json/value.h"

namespace orvel::reliability {
namespace {

using namespace std::chrono_literals;

// Far more than any of these ends takes, and far less than the 30 s a
// request of the module waits for its answer: a program that waited for
// its requests instead of ending would fail the bound.
constexpr auto kEndWithin = 10s;

enum class Program { Conditions, Bucketlink };

enum class Death {
  MidLine,      // the input ends inside a line
  MidRequest,   // the input ends while the program waits on the runtime
  Reset,        // the link is dropped with the program's output unread
};

struct Case {
  const char* name;
  Program program;
  Death death;
  int exitStatus;
};

std::string call(const std::string& id, const std::string& tool, const std::string& arguments,
                 const std::string& caller) {
  return fmt::format(
      R"({{"jsonrpc":"2.0","id":"{}","method":"tools/call","params":{{"name":"{}","arguments":{},"_meta":{{"orvel/caller":"{}"}}}}}})"
      "\n",
      id, tool, arguments, caller);
}

std::string ping(const std::string& id) {
  return fmt::format(R"({{"jsonrpc":"2.0","id":"{}","method":"ping"}})"
                     "\n",
                     id);
}

class RuntimeDiesTest : public ::testing::TestWithParam<Case> {
 protected:
  RuntimeDiesTest() {
    files_.WriteConfig(R"({"scheme":"http","at":"127.0.0.1","port":"9000"})");
    files_.WriteSecret("photos", "a-secret-of-photos\n");
    // The seat share makes a call from any module but the consumer read
    // the seat holders through the runtime.
    files_.WriteGrants(R"({"given":[{"from":"app","node":"node-a","values":{"shares":[)"
                       R"({"to":"seat:readers","methods":["get"]}]},"derived":{"bucket":"photos"}}]})");
  }

  std::unique_ptr<Child> start(Program program, Child::Link link) {
    auto child = program == Program::Conditions
                     ? Child::Start(ORVEL_CONDITIONS_PROGRAM, {{"ORVEL_SERVED_MODULE", "orvel-conditions"}}, link)
                     : Child::Start(BUCKETLINK_PROGRAM,
                                    {{"ORVEL_SERVED_MODULE", "bucketlink"},
                                     {"BUCKETLINK_CONFIG", files_.configPath()},
                                     {"ORVEL_MINIO_LINKS", files_.linksDir()},
                                     {"ORVEL_RECEIVES", files_.receives()}},
                                    link);
    EXPECT_TRUE(child) << child.error().text();
    return child ? std::move(*child) : nullptr;
  }

  // Reads until a request of the program's own with `method` came; every
  // line read on the way is kept for the checks.
  bool awaitRequest(Child& child, std::string_view method) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = child.ReadLine(1000ms);
      if (!line) continue;
      lines_.push_back(*line);
      auto v = json::Parse(*line);
      if (v && v->is_object() && v->contains("method") && (*v)["method"] == std::string(method)) return true;
    }
    return false;
  }

  bucketlink::testing::LinkFiles files_;
  std::vector<std::string> lines_;
};

TEST_P(RuntimeDiesTest, TheProgramEndsAsTheSessionSaysWithNothingWrittenHalf) {
  const Case& c = GetParam();
  auto child = start(c.program, c.death == Death::Reset ? Child::Link::Socket : Child::Link::Pipes);
  ASSERT_TRUE(child);
  const bool conditions = c.program == Program::Conditions;

  // A burst the reader answers itself, and calls that run on their tasks.
  constexpr int kBurst = 200;
  std::string burst;
  for (int i = 0; i < kBurst; ++i) {
    burst += ping(fmt::format("ping-{}", i));
    burst += conditions ? call(fmt::format("call-{}", i), "conditions_held", "{}", "node-a.operator")
                        : call(fmt::format("call-{}", i), "bucketlink.link",
                               R"({"bucket":"photos","key":"a.jpg","method":"get"})", "node-a.app");
  }
  ASSERT_TRUE(child->Write(burst));

  // The program is waiting on the runtime: orvel-conditions on its start-up
  // requests, bucketlink on the seat holders a call from a reader asks for.
  if (!conditions) {
    ASSERT_TRUE(child->Write(
        call("waits", "bucketlink.link", R"({"bucket":"photos","key":"a.jpg","method":"get"})", "node-b.viewer")));
  }
  ASSERT_TRUE(awaitRequest(*child, "orvel/state.keys"));

  const auto dying = std::chrono::steady_clock::now();
  switch (c.death) {
    case Death::MidLine:
      ASSERT_TRUE(child->Write(R"({"jsonrpc":"2.0","id":"cut","method":"tools/call","params":{"name":"con)"));
      child->CloseInput();
      break;
    case Death::MidRequest: child->CloseInput(); break;
    case Death::Reset: {
      // Answers wait unread on the runtime's end when it goes.
      ASSERT_TRUE(child->Write(ping("unread")));
      ASSERT_TRUE(child->AwaitUnread(kEndWithin));
      child->Drop();
      break;
    }
  }
  if (c.death != Death::Reset) {
    while (auto line = child->ReadLine(kEndWithin)) lines_.push_back(*line);
    EXPECT_TRUE(child->OutputEnded()) << "the output stayed open " << kEndWithin.count() << " s after the input ended";
  }
  const int status = child->Wait(kEndWithin);
  const auto ended = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - dying);
  EXPECT_EQ(status, c.exitStatus) << "signal " << child->signal() << "; standard error:\n" << child->Stderr();
  if (c.death == Death::Reset) {
    EXPECT_NE(child->Stderr().find("reading standard input: Connection reset by peer"), std::string::npos)
        << child->Stderr();
  }

  std::map<std::string, int> answered;
  int pings = 0;
  for (const std::string& line : lines_) {
    auto v = json::Parse(line);
    ASSERT_TRUE(v && v->is_object()) << "a line written half: " << line;
    EXPECT_EQ((*v)["jsonrpc"], "2.0") << line;
    if (v->contains("method")) continue;  // a request of the program's own
    ASSERT_TRUE((*v)["id"].is_string()) << line;
    const std::string id = (*v)["id"];
    EXPECT_EQ(++answered[id], 1) << "answered twice: " << id;
    EXPECT_NE(id, "cut");
    if (id.starts_with("ping-")) ++pings;
  }
  if (c.death != Death::Reset) {
    EXPECT_EQ(pings, kBurst) << "the reader's own answers leave before the program ends";
  }
  std::printf(
      "[figure] %s: exit %d %lld ms after the runtime went; %zu lines read, every one whole, %zu answers, none twice\n",
      c.name, status, static_cast<long long>(ended.count()), lines_.size(), answered.size());
}

INSTANTIATE_TEST_SUITE_P(
    Deaths, RuntimeDiesTest,
    ::testing::Values(Case{"orvel-conditions, input cut mid-line", Program::Conditions, Death::MidLine, 0},
                      Case{"orvel-conditions, input ended mid-request", Program::Conditions, Death::MidRequest, 0},
                      Case{"orvel-conditions, link reset with output unread", Program::Conditions, Death::Reset, 1},
                      Case{"bucketlink, input cut mid-line", Program::Bucketlink, Death::MidLine, 0},
                      Case{"bucketlink, input ended mid-request", Program::Bucketlink, Death::MidRequest, 0},
                      Case{"bucketlink, link reset with output unread", Program::Bucketlink, Death::Reset, 1}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name;
      for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

}  // namespace
}  // namespace orvel::reliability

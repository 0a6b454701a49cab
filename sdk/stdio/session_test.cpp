/*
 * Plays the runtime's side of the link against running sessions: JSON-RPC lines go in, and the
 * lines that come out are compared, often byte for byte, so member order, escapes and the spelling
 * of numbers are part of what is held. Lines pass through a ServedModule built with the tools
 * under test or, where the test must decide when the output is read, through pipes it makes
 * itself. Requests a session sends come out on the same link as its answers; the test reads them
 * there and writes the reply, while the asking blocks on another thread. Expected texts name the
 * module "bundle", which holds only while ORVEL_SERVED_MODULE is unset.
 */
#include "sdk/stdio/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <fcntl.h>
#include <latch>
#include <poll.h>
#include <set>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "orvel-node/testing/served_module.h"
#include "sdk/base/testing/ok.h"
#include "sdk/json/writer.h"
#include "sdk/stdio/internal/session.h"

namespace orvel::stdio {
namespace {

using node::testing::ServedModule;
using namespace std::chrono_literals;

// Answers with the parsed arguments, not with the bytes received: members come back in key order,
// so {"seconds":1e309,"k":"v"} returns with "k" first. Expected texts below depend on that.
Tool Echo(std::string name = "echo") {
  return Tool{name, "Echoes its arguments.", std::nullopt,
              [](const Call& call) -> Result<json::Value> { return call.Arguments; }};
}

// Echo answered on the reader, never on a task.
Tool QuickEcho(std::string name = "echo") {
  // Run fails on purpose: an answer that carries the arguments can then only have come from Quick.
  Tool t{name, "Echoes its arguments at once.", std::nullopt,
         [](const Call&) -> Result<json::Value> { return Fail(Error::New("ran on a task")); }};
  // A filled optional means the call is answered; an empty one would pass it on to Run.
  t.Quick = [](const Call& call) { return std::optional<Result<ToolAnswer>>(ToolAnswer(call.Arguments)); };
  return t;
}

// Clears the module name before each test, because the session takes an empty name from the
// environment and one test here sets the variable without removing it. Left set, it would replace
// "bundle" in the expected error texts, in the initialize answer and in the ids of the session's
// own requests.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("ORVEL_SERVED_MODULE"); }
};

TEST_F(SessionTest, AnswersCarryTheIdExactlyAsReceived) {
  ServedModule m({});
  // The id must travel as its raw text: 1.50 read into a double would come back as 1.5. The last
  // case shows that initialize is answered even without an id, with null in its place, unlike a
  // ping without one.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":"7","method":"ping"})", R"({"id":"7","jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":1.50,"method":"ping"})", R"({"id":1.50,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":2,"method":"nope/nothing"})",
       R"({"error":{"code":-32601,"message":"no nope/nothing"},"id":2,"jsonrpc":"2.0"})"},
      // A request even though it also carries a result.
      {R"({"id":3,"method":"ping","result":{}})", R"({"id":3,"jsonrpc":"2.0","result":{}})"},
      {R"({"method":"initialize"})",
       R"({"id":null,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-03-26","serverInfo":{"name":"bundle","version":"1"}}})"},
  };
  // Each answer is read before the next line is sent, so a wrong or absent answer is reported
  // against the line that caused it.
  for (const auto& c : cases) {
    m.Send(c.in);
    auto line = m.Next();
    ASSERT_TRUE(line) << c.in;
    EXPECT_EQ(*line, c.out) << c.in;
  }
}

TEST_F(SessionTest, UndecodableLinesGetNoAnswerAndReadingGoesOn) {
  ServedModule m({});
  // Two of these have a usable id and method and still count as undecodable because of their error
  // member: one is a string instead of an object, the other has a code that is no integer.
  for (const char* bad : {"not json", "", "[1,2]", "\"text\"", "{\"id\":1,\"method\":5}",
                          "{\"id\":1,\"method\":\"ping\",\"error\":\"x\"}", "{\"id\":1,\"method\":\"ping\"",
                          "{\"id\":1,\"method\":\"ping\",\"error\":{\"code\":1.5}}"}) {
    m.Send(bad);
  }
  // Messages answered never: a ping without id, unknown notifications, the
  // handshake notification.
  m.Send(R"({"method":"ping"})");
  m.Send(R"({"method":"no/such"})");
  m.Send(R"({"method":"notifications/initialized"})");
  // One check at the end covers all the lines above, since an answer to any of them would still be
  // waiting to be read.
  m.ExpectSilence();
}

TEST_F(SessionTest, EveryJsonLineWithAnIdIsAnswered) {
  // The ping cases look at the id alone; the echo tool is there to show what the arguments became
  // after parsing.
  ServedModule m({Echo()});
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      // Ids no double holds, or holding lone surrogates, go back as they came.
      {R"({"id":1e400,"method":"ping"})", R"({"id":1e400,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":"\ud800","method":"ping"})", R"({"id":"\ud800","jsonrpc":"2.0","result":{}})"},
      {R"({"id":"a\udc00\ud83d\ude00","method":"ping","params":{"x":"\ud83d"}})",
       R"({"id":"a\udc00\ud83d\ude00","jsonrpc":"2.0","result":{}})"},
      // A lone surrogate in the arguments reads as U+FFFD.
      {R"({"id":2,"method":"tools/call","params":{"name":"echo","arguments":{"key":"emoji-\ud83d"}}})",
       R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"{\"key\":\"emoji-�\"}","type":"text"}]}})"},
      // A number no double holds reads as its text; the other arguments as
      // given.
      {R"({"id":3,"method":"tools/call","params":{"name":"echo","arguments":{"seconds":1e309,"k":"v"}}})",
       R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"{\"k\":\"v\",\"seconds\":\"1e309\"}","type":"text"}]}})"},
      {R"({"id":4,"method":"tools/call","params":{"name":"echo","arguments":{"n":-1e309}}})",
       R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"{\"n\":\"-1e309\"}","type":"text"}]}})"},
  };
  for (const auto& c : cases) {
    m.Send(c.in);
    auto line = m.Next();
    ASSERT_TRUE(line) << c.in;
    EXPECT_EQ(*line, c.out) << c.in;
  }
}

// A runtime that stops reading while it sends calls and pings: the session
// stops reading too, with little taken into memory; once the output drains
// every answer arrives, and all of them are written before ServeOn returns.
// A runtime that stops reading the output: the session stops reading the
// input, and every call sent is answered once with a whole line.
void StalledOutputLosesNothing(const Tool& echo) {
  // Index 0 is the end a pipe is read from and index 1 the end it is written to. The session gets
  // toModule[0] and fromModule[1]; the test keeps the other two and reads nothing from
  // fromModule[0] until the input has stalled.
  int toModule[2], fromModule[2];
  ASSERT_EQ(::pipe(toModule), 0);
  ASSERT_EQ(::pipe(fromModule), 0);
  // ServeOn returns only when its input ends, so it needs a thread of its own while this one feeds
  // it.
  std::thread served([&] {
    EXPECT_OK(ServeOn("", {echo}, toModule[0], fromModule[1]));
    ::close(toModule[0]);
  });
  ::fcntl(toModule[1], F_SETFL, O_NONBLOCK);
  // Gives the loop an end if the session never stops reading: the pipe would then keep finding
  // room and the break below would not be reached.
  constexpr size_t kMostSent = 16 << 20;
  // Makes each call's answer over 200 bytes long, so the unread output pipe fills after a modest
  // number of lines.
  const std::string padding(200, 'x');
  size_t sent = 0;
  int lines = 0;
  for (;;) {
    // Calls and pings by turns, each line written whole (below PIPE_BUF).
    std::string line =
        lines % 2 == 0
            ? fmt::format(R"({{"id":{},"method":"tools/call","params":{{"name":"echo","arguments":{{"p":"{}"}}}}}})",
                          lines, padding)
            : fmt::format(R"({{"id":{},"method":"ping"}})", lines);
    line += '\n';
    // The descriptor is non-blocking and the line is below PIPE_BUF, so the write takes the whole
    // line or nothing. A partial count cannot happen, and `lines` stays the exact number of
    // requests the session was given.
    ssize_t n = ::write(toModule[1], line.data(), line.size());
    if (n == static_cast<ssize_t>(line.size())) {
      sent += line.size();
      ++lines;
      ASSERT_LT(sent, kMostSent) << "the session kept reading while its output stood still";
      continue;
    }
    ASSERT_TRUE(n < 0 && errno == EAGAIN);
    pollfd p{toModule[1], POLLOUT, 0};
    // A full pipe alone proves little, as the session may just be between two reads. Only 300 ms
    // without any room counts as having stopped.
    if (::poll(&p, 1, 300) == 0) break;  // the session stopped reading
  }
  // `sent` includes what still sits in the input pipe, so it is an upper limit on what the session
  // took in: less than 4 MiB.
  EXPECT_LT(sent, size_t{4} << 20);
  ::fcntl(toModule[1], F_SETFL, 0);
  ::close(toModule[1]);

  // Drain the output while the session ends.
  std::set<int> answered;
  std::string buf;
  // The test holds fromModule[1] open until the end, so the drain sees no end of file when the
  // session finishes. It has to stop by count or by a poll that runs out, and this flag picks how
  // long that poll waits.
  std::atomic<bool> servingEnded{false};
  std::thread drain([&] {
    char chunk[65536];
    while (static_cast<int>(answered.size()) < lines) {
      pollfd p{fromModule[0], POLLIN, 0};
      // While the session is still serving, a pause of up to 10 s is allowed. Once ServeOn has
      // returned, its answers must already be in the pipe, so 2 s of silence means some are lost.
      if (::poll(&p, 1, servingEnded ? 2000 : 10000) <= 0) return;
      ssize_t n = ::read(fromModule[0], chunk, sizeof chunk);
      if (n <= 0) return;
      buf.append(chunk, static_cast<size_t>(n));
      size_t nl;
      // A read may end in the middle of a line or hold several. Whole lines are taken off the
      // front and the rest stays in `buf` for the next read.
      while ((nl = buf.find('\n')) != std::string::npos) {
        auto v = json::Parse(buf.substr(0, nl));
        buf.erase(0, nl + 1);
        ASSERT_OK(v) << "a line came out cut";
        // Answers of tasks may overtake each other, so ids are collected in a set instead of
        // compared in order; `second` is false when an id was answered twice.
        EXPECT_TRUE(answered.insert((*v)["id"].get<int>()).second);
      }
    }
  });
  // The drain has to be running before this join: with the output pipe full the session could not
  // write its remaining answers, and ServeOn would not return.
  served.join();
  servingEnded = true;
  drain.join();
  // `answered` and `buf` belong to the drain thread until its join, which is why they are read
  // without a lock only here. A remainder in `buf` would be a line without its newline.
  EXPECT_EQ(static_cast<int>(answered.size()), lines);
  EXPECT_TRUE(buf.empty());
  ::close(fromModule[0]);
  ::close(fromModule[1]);
}

TEST_F(SessionTest, AStalledOutputHoldsUpTheReaderAndLosesNothing) {
  // Answers from tasks, and answers the reader says itself.
  for (const Tool& echo : {Echo(), QuickEcho()}) {
    // Both tools are named "echo", so the description is what tells the two runs apart in a
    // failure.
    SCOPED_TRACE(echo.Description);
    StalledOutputLosesNothing(echo);
  }
}

TEST_F(SessionTest, FramingDropsCarriageReturnsAndReadsALastLineWithoutNewline) {
  ServedModule m({});
  // The first line ends in a carriage return and newline, the second in nothing. The session
  // cannot know that the second is complete until the input closes, so "b" is expected only after
  // CloseInput.
  m.SendRaw("{\"id\":\"a\",\"method\":\"ping\"}\r\n{\"id\":\"b\",\"method\":\"ping\"}");
  EXPECT_EQ(m.Next().value_or(""), R"({"id":"a","jsonrpc":"2.0","result":{}})");
  m.CloseInput();
  EXPECT_EQ(m.Next().value_or(""), R"({"id":"b","jsonrpc":"2.0","result":{}})");
  EXPECT_OK(m.Wait());
}

TEST_F(SessionTest, LongLinesPassUpToSixteenMebibytesAndEndTheSessionBeyond) {
  ServedModule m({Echo()});
  std::string big(2 << 20, 'x');
  m.Send(R"({"id":1,"method":"tools/call","params":{"name":"echo","arguments":{"s":")" + big + "\"}}}");
  auto answer = m.NextValue();
  // The echoed text is {"s":"..."}: six characters before the filler and two after it, hence the
  // 8.
  EXPECT_EQ(answer["result"]["content"][0]["text"].get<std::string>().size(), big.size() + 8);

  // 16,777,216 bytes are one more than a line may have. No newline follows and the input is left
  // open, so the session must give up on the length alone.
  std::string huge(16 << 20, 'y');
  m.SendRaw(huge);
  Error err = m.Wait();
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find("longer than"), std::string::npos);
}

// One outcome per length, however the line arrives: read all at once, in
// two writes cut just below the bound with a pause between, or with its last
// bytes written one at a time.
TEST_F(SessionTest, TheLineBoundHoldsHoweverThePipeDeliversTheLine) {
  // One more than the longest line that passes: 16,777,215 bytes before the newline are read,
  // 16,777,216 are refused.
  constexpr std::size_t kMiB16 = 16 << 20;
  const std::string tooLong = "a line from the runtime is longer than the 16777215 bytes a session reads";
  // A ping of exactly `bytes` bytes before its newline.
  auto pingOf = [](std::size_t bytes) {
    const std::string head = R"({"id":"big","method":"ping","pad":")";
    const std::string tail = "\"}";
    // Head and tail take 35 and 2 bytes, so a line of 16,777,215 gets 16,777,178 bytes of filler.
    // The newline comes on top, since the bound does not count it.
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail + "\n";
  };
  struct Split {
    const char* name;
    std::function<void(ServedModule&, std::string_view)> send;
  };
  const Split splits[] = {
      {"in one write", [](ServedModule& m, std::string_view line) { m.SendRaw(line); }},
      {"in two writes cut near the bound",
       [](ServedModule& m, std::string_view line) {
         // The first part is 100 bytes short of the bound for all the lengths, so it is acceptable
         // by itself and the second part decides the outcome.
         const std::size_t cut = kMiB16 - 100;
         m.SendRaw(line.substr(0, cut));
         // Gives the session time to take in the first part, so that the bound is met in a later
         // read and not in one large one.
         std::this_thread::sleep_for(20ms);
         m.SendRaw(line.substr(cut));
       }},
      {"its last bytes one at a time",
       [](ServedModule& m, std::string_view line) {
         // The 300 single bytes include the newline. For the lengths next to the bound the
         // crossing falls among them; the longest line is already past it in its first part.
         const std::size_t cut = line.size() - 300;
         m.SendRaw(line.substr(0, cut));
         for (std::size_t i = cut; i < line.size(); ++i) {
           if (!m.SendRaw(line.substr(i, 1))) return;  // the session ended
         }
       }},
  };
  const struct {
    std::size_t bytes;
    bool passes;
  } lengths[] = {{kMiB16 - 1, true}, {kMiB16, false}, {kMiB16 + 1, false}, {kMiB16 + 50000, false}};
  for (const auto& length : lengths) {
    const std::string line = pingOf(length.bytes);
    for (const Split& split : splits) {
      SCOPED_TRACE(fmt::format("{} bytes {}", length.bytes, split.name));
      // A line that is too long ends its session, so each pair of length and split needs a new
      // one.
      ServedModule m({});
      split.send(m, line);
      if (length.passes) {
        EXPECT_EQ(m.Next().value_or(""), R"({"id":"big","jsonrpc":"2.0","result":{}})");
        m.ExpectSilence();
        m.CloseInput();
        EXPECT_OK(m.Wait());
      } else {
        m.CloseInput();  // a session that read the line on ends without an error
        Error err = m.Wait();
        EXPECT_EQ(err.text(), tooLong);
        EXPECT_FALSE(m.Next(0ms)) << "nothing answered";
      }
    }
  }
}

TEST_F(SessionTest, ToolsListCompletesSchemasAndKeepsOrderAndDuplicates) {
  // The schema is completed by whether "type" stands at its top level. Here it stands only inside
  // "key", so the value is taken as properties and wrapped; the next tool has it on top and is
  // listed as given, without properties added.
  Tool withProps = Echo("props");
  withProps.Input = json::Value{{"key", {{"type", "string"}}}};
  Tool whole = Echo("whole");
  whole.Input = json::Value{{"type", "object"}, {"required", {"a"}}};
  Tool first{"dup", "first", std::nullopt, [](const Call&) -> Result<json::Value> { return "first"; }};
  Tool second{"dup", "second", std::nullopt, [](const Call&) -> Result<json::Value> { return "second"; }};
  ServedModule m({Echo("bare"), withProps, whole, first, second});
  m.Send(R"({"id":1,"method":"tools/list"})");
  EXPECT_EQ(
      m.Next().value_or(""),
      R"({"id":1,"jsonrpc":"2.0","result":{"tools":[)"
      R"({"description":"Echoes its arguments.","inputSchema":{"properties":{},"type":"object"},"name":"bare"},)"
      R"({"description":"Echoes its arguments.","inputSchema":{"properties":{"key":{"type":"string"}},"type":"object"},"name":"props"},)"
      R"({"description":"Echoes its arguments.","inputSchema":{"required":["a"],"type":"object"},"name":"whole"},)"
      R"({"description":"first","inputSchema":{"properties":{},"type":"object"},"name":"dup"},)"
      R"({"description":"second","inputSchema":{"properties":{},"type":"object"},"name":"dup"}]}})");
  // Both tools named "dup" are listed, but a call reaches the later one.
  m.Send(R"({"id":2,"method":"tools/call","params":{"name":"dup"}})");
  EXPECT_EQ(m.Next().value_or(""),
            R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"\"second\"","type":"text"}]}})");
}

TEST_F(SessionTest, ToolCallsAnswerSuccessFailureAndMissingTools) {
  Tool ok{"ok", "", std::nullopt, [](const Call&) -> Result<json::Value> { return "ok"; }};
  // A tool that fails still gives a JSON-RPC result, marked isError, with the error's text
  // unquoted in its content. An unknown tool gives a JSON-RPC error instead.
  Tool fails{"fails", "", std::nullopt, [](const Call&) -> Result<json::Value> { return Fail(Error::New("x <y>")); }};
  Tool args{"args", "", std::nullopt, [](const Call& call) -> Result<json::Value> { return call.Arguments; }};
  ServedModule m({ok, fails, args});
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"id":1,"method":"tools/call","params":{"name":"ok"}})",
       R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"\"ok\"","type":"text"}]}})"},
      {R"({"id":2,"method":"tools/call","params":{"name":"fails"}})",
       R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"x \u003cy\u003e","type":"text"}],"isError":true}})"},
      {R"({"id":3,"method":"tools/call","params":{"name":"args"}})",
       R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"{}","type":"text"}]}})"},
      {R"({"id":4,"method":"tools/call","params":{"name":"args","arguments":{"b":[1,2.5],"a":"<"}}})",
       R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"{\"a\":\"\\u003c\",\"b\":[1,2.5]}","type":"text"}]}})"},
      {R"({"id":"e","method":"tools/call","params":{"name":"args","arguments":{ }}})",
       R"({"id":"e","jsonrpc":"2.0","result":{"content":[{"text":"{}","type":"text"}]}})"},
      {R"({"id":"n","method":"tools/call","params":{"name":"args","arguments":{"a":{}}}})",
       R"({"id":"n","jsonrpc":"2.0","result":{"content":[{"text":"{\"a\":{}}","type":"text"}]}})"},
      {R"({"id":5,"method":"tools/call","params":{"name":"missing"}})",
       R"({"error":{"code":-32602,"message":"bundle has no tool missing"},"id":5,"jsonrpc":"2.0"})"},
      // Params that do not decode count as empty: no name at all.
      {R"({"id":6,"method":"tools/call","params":{"name":"ok","arguments":"nope"}})",
       R"({"error":{"code":-32602,"message":"bundle has no tool "},"id":6,"jsonrpc":"2.0"})"},
      {R"({"method":"tools/call","params":{"name":"ok"}})",
       R"({"id":null,"jsonrpc":"2.0","result":{"content":[{"text":"\"ok\"","type":"text"}]}})"},
  };
  for (const auto& c : cases) {
    m.Send(c.in);
    EXPECT_EQ(m.Next().value_or(""), c.out) << c.in;
  }
}

TEST_F(SessionTest, QuickAnswersLeaveLikeRunsAndAnythingElseRunsOnATask) {
  // Run answers "from a task" in each tool built here, so the answer's text tells which of the two
  // paths produced it.
  auto quick = [](std::string name, std::function<std::optional<Result<ToolAnswer>>(const Call&)> answer) {
    Tool t{std::move(name), "", std::nullopt, [](const Call&) -> Result<json::Value> { return "from a task"; }};
    t.Quick = std::move(answer);
    return t;
  };
  ServedModule m({
      quick("counts",
            [](const Call& call) {
              return std::optional<Result<ToolAnswer>>(
                  ToolAnswer(json::Value{{"caller", call.Caller}, {"args", call.Arguments}}));
            }),
      quick("refuses", [](const Call&) { return std::optional<Result<ToolAnswer>>(Fail(Error::New("no <x>"))); }),
      quick("declines", [](const Call&) { return std::optional<Result<ToolAnswer>>(); }),
      quick("throws", [](const Call&) -> std::optional<Result<ToolAnswer>> { throw std::runtime_error("boom"); }),
      // A request from the reader would wait for an answer only it routes.
      quick("asks",
            [](const Call&) {
              auto s = live();
              if (!s) return std::optional<Result<ToolAnswer>>(Fail(s.error()));
              // The 30 seconds must not pass: the expected text is the reader's own refusal, not
              // the one for an answer that came too late.
              auto asked = (*s)->ask("orvel/ask", "{}", std::chrono::seconds(30));
              if (!asked) return std::optional<Result<ToolAnswer>>(Fail(asked.error()));
              return std::optional<Result<ToolAnswer>>(ToolAnswer("asked"));
            }),
  });
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"id":1,"method":"tools/call","params":{"name":"counts","arguments":{"a":1},"_meta":{"orvel/caller":"n.m"}}})",
       R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\"args\":{\"a\":1},\"caller\":\"n.m\"}","type":"text"}]}})"},
      {R"({"id":2,"method":"tools/call","params":{"name":"counts"}})",
       R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"{\"args\":{},\"caller\":\"unproven\"}","type":"text"}]}})"},
      {R"({"id":3,"method":"tools/call","params":{"name":"refuses"}})",
       R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"no \u003cx\u003e","type":"text"}],"isError":true}})"},
      {R"({"id":4,"method":"tools/call","params":{"name":"declines"}})",
       R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"\"from a task\"","type":"text"}]}})"},
      {R"({"id":5,"method":"tools/call","params":{"name":"throws"}})",
       R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"the tool throws failed: boom","type":"text"}],"isError":true}})"},
      {R"({"id":6,"method":"tools/call","params":{"name":"asks"}})",
       R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"the session's reader cannot wait for the runtime's answer to orvel/ask","type":"text"}],"isError":true}})"},
  };
  for (const auto& c : cases) {
    m.Send(c.in);
    EXPECT_EQ(m.Next().value_or(""), c.out) << c.in;
  }
  // Quick answers read in one go all leave, each whole, with a task's
  // answer among them.
  std::string burst;
  // Fifty calls go out in a single write, and number 30 alone declines its Quick, which puts one
  // task's answer among those of the reader.
  for (int i = 10; i < 60; ++i) {
    burst += fmt::format(R"({{"id":{},"method":"tools/call","params":{{"name":"{}"}}}})", i,
                         i == 30 ? "declines" : "counts");
    burst += '\n';
  }
  m.SendRaw(burst);
  std::set<int> ids;
  // The order is left open, because the task's answer may land anywhere between the others.
  for (int i = 10; i < 60; ++i) {
    json::Value answer = m.NextValue();
    ASSERT_TRUE(answer.contains("id")) << answer.dump();
    ids.insert(answer["id"].get<int>());
  }
  // Fifty different ids with 10 as the lowest and 59 as the highest can only be the full range, so
  // none was lost or repeated.
  EXPECT_EQ(ids.size(), 50u);
  EXPECT_EQ(*ids.begin(), 10);
  EXPECT_EQ(*ids.rbegin(), 59);
}

TEST_F(SessionTest, ModuleNameComesFromTheArgumentOrTheEnvironment) {
  ::setenv("ORVEL_SERVED_MODULE", "from-env", 1);
  {
    ServedModule m({});
    m.Send(R"({"id":1,"method":"tools/call","params":{"name":"x"}})");
    EXPECT_EQ(m.NextValue()["error"]["message"], "from-env has no tool x");
  }
  {
    // The variable is still set here, which shows that a given name wins over it.
    ServedModule m({}, "given");
    m.Send(R"({"id":1,"method":"initialize"})");
    EXPECT_EQ(m.NextValue()["result"]["serverInfo"]["name"], "given");
  }
}

TEST_F(SessionTest, EachCallCarriesTheCallerTheRuntimeProvedForIt) {
  // `kept` and `mu` are declared before the session so that they outlive it; Run uses them from
  // the tasks' threads, hence the lock.
  std::vector<Call> kept;
  std::mutex mu;
  Tool who{"who", "", std::nullopt, [&](const Call& call) -> Result<json::Value> {
             Call copy = call;
             {
               std::lock_guard lock(mu);
               kept.push_back(call);
             }
             return json::Value{{"caller", call.Caller}, {"copy", copy.Caller}, {"arguments", call.Arguments}};
           }};
  ServedModule m({who});
  // An accepted caller is one or more non-empty parts joined by single dots; a lone "a" will do.
  // Spaces, slashes, colons, control characters and letters beyond ASCII turn the whole name into
  // "unproven" instead of being dropped from it.
  struct Case {
    const char* meta;
    const char* caller;
  } cases[] = {
      {"", "unproven"},
      {R"(,"_meta":{})", "unproven"},
      {R"(,"_meta":{"orvel/caller":5})", "unproven"},
      {R"(,"_meta":{"orvel/caller":true})", "unproven"},
      {R"(,"_meta":{"orvel/caller":""})", "unproven"},
      {R"(,"_meta":{"orvel/caller":"node-a.orvel-conditions"})", "node-a.orvel-conditions"},
      {R"(,"_meta":{"orvel/caller":"a"})", "a"},
      {R"(,"_meta":{"orvel/caller":"a_b-c.d.e"})", "a_b-c.d.e"},
      {R"(,"_meta":{"orvel/caller":"a..b"})", "unproven"},
      {R"(,"_meta":{"orvel/caller":".a"})", "unproven"},
      {R"(,"_meta":{"orvel/caller":"a."})", "unproven"},
      {R"(,"_meta":{"orvel/caller":"a b"})", "unproven"},
      {R"(,"_meta":{"orvel/caller":"a/b"})", "unproven"},
      {R"(,"_meta":{"orvel/caller":"a:b"})", "unproven"},
      {R"(,"_meta":{"orvel/caller":"n\u00e9v"})", "unproven"},
      {R"(,"_meta":{"orvel/caller":"a\nb"})", "unproven"},
      // The proof is taken by its exact names only.
      {R"(,"_META":{"orvel/caller":"a.b"})", "unproven"},
      {R"(,"_meta":{"Orvel/Caller":"a.b"})", "unproven"},
      {R"(,"_Meta":{"orvel/caller":"x.y"},"_meta":{"orvel/caller":"a.b"})", "a.b"},
      {R"(,"_meta":{"orvel/caller":"a.b","ORVEL/CALLER":"x.y"})", "a.b"},
  };
  for (const auto& c : cases) {
    // The meta text lands inside params, right behind arguments, so each one that isn't empty
    // begins with its own comma. The closing braces end params and the request.
    m.Send(std::string(R"({"id":1,"method":"tools/call","params":{"name":"who","arguments":{"n":1})") + c.meta + "}}");
    auto answer = m.NextValue();
    auto text = answer["result"]["content"][0]["text"].get<std::string>();
    // The tool's answer travels as JSON text inside a string, so it has to be parsed a second
    // time.
    auto v = json::Parse(text);
    ASSERT_OK(v) << text;
    EXPECT_EQ((*v)["caller"], c.caller) << c.meta;
    // A copy of the call is the same call: same caller, same arguments.
    EXPECT_EQ((*v)["copy"], c.caller) << c.meta;
    EXPECT_EQ((*v)["arguments"], json::Value({{"n", 1}})) << c.meta;
  }
  // A call without arguments still carries its proof, with an empty object.
  m.Send(R"({"id":2,"method":"tools/call","params":{"name":"who","_meta":{"orvel/caller":"n.m"}}})");
  auto bare = json::Parse(m.NextValue()["result"]["content"][0]["text"].get<std::string>());
  ASSERT_OK(bare);
  EXPECT_EQ((*bare)["caller"], "n.m");
  EXPECT_EQ((*bare)["arguments"], json::Value::object());
  // What a tool kept of its call still names that call's caller after Run
  // returned.
  std::lock_guard lock(mu);
  ASSERT_EQ(kept.size(), std::size(cases) + 1);
  // `kept` has the order of the cases because each call was answered before the next was sent; the
  // extra entry is the call without arguments.
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(kept[i].Caller, cases[i].caller) << cases[i].meta;
  EXPECT_EQ(kept.back().Caller, "n.m");
}

TEST_F(SessionTest, ACallMadeInCodeIsUnprovenUnlessItSaysOtherwise) {
  Call none;
  EXPECT_EQ(none.Caller, "unproven");
  EXPECT_EQ(none.Arguments, json::Value::object());
  // Call is filled by position, arguments first and caller second, so leaving out the second keeps
  // its default.
  Call given{json::Value{{"a", 1}}};
  EXPECT_EQ(given.Caller, "unproven");
  Call proven{json::Value::object(), "node-a.orvel-conditions"};
  Call copy = proven;
  EXPECT_EQ(copy.Caller, "node-a.orvel-conditions");
}

TEST_F(SessionTest, ConcurrentCallsEachSeeTheirOwnCaller) {
  constexpr int kCalls = 16;
  // Opens only once all 16 calls are inside Run, so calls run one after another would hang here.
  // It also makes sure that a caller kept in shared state would be overwritten before it is read.
  std::latch allIn(kCalls);
  Tool who{"who", "", std::nullopt, [&](const Call& call) -> Result<json::Value> {
             allIn.arrive_and_wait();  // every call is running at once
             return call.Caller;
           }};
  ServedModule m({who});
  for (int i = 0; i < kCalls; ++i) {
    m.Send(fmt::format(
        R"({{"id":{},"method":"tools/call","params":{{"name":"who","arguments":{{}},"_meta":{{"orvel/caller":"n.m{}"}}}}}})",
        i, i));
  }
  for (int i = 0; i < kCalls; ++i) {
    auto answer = m.NextValue();
    // Answers may come in any order, so the id says which caller to expect: call 3 was sent with
    // n.m3.
    int id = answer["id"].get<int>();
    EXPECT_EQ(answer["result"]["content"][0]["text"], fmt::format("\"n.m{}\"", id));
  }
}

TEST_F(SessionTest, OwnRequestsAreRoutedByIdOnceAndTimeOut) {
  ServedModule m({});
  auto session = live();
  ASSERT_OK(session);
  std::optional<Result<json::Raw>> got;
  // ask blocks until its answer arrives, so it runs on a thread while this one plays the runtime.
  // `got` is read only after the join.
  std::thread asker([&] { got = (*session)->ask("orvel/x", R"({"a":1})", 5s); });
  auto request = m.NextValue();
  EXPECT_EQ(request["method"], "orvel/x");
  EXPECT_EQ(request["jsonrpc"], "2.0");
  EXPECT_EQ(request["params"], json::Value({{"a", 1}}));
  std::string id = request["id"].get<std::string>();
  // A position of 0 means the id starts with the module's name and a dash. The rest is left open,
  // and the id is sent back as received.
  EXPECT_EQ(id.rfind("bundle-", 0), 0u);
  // A numeric id, and an id nobody waits for, are dropped.
  m.Send(R"({"id":1,"result":"wrong"})");
  m.Send(R"({"id":"bundle-999999","result":"wrong"})");
  m.Send(fmt::format(R"({{"id":"{}","result":{{"k": 1.50}}}})", id));
  m.Send(fmt::format(R"({{"id":"{}","result":"second"}})", id));  // dropped
  asker.join();
  ASSERT_TRUE(got && got->has_value());
  // The result is handed over as the raw text, with the space and the trailing zero of 1.50
  // intact.
  EXPECT_EQ(**got, R"({"k": 1.50})");
  m.ExpectSilence();

  // Comes after the silence check because its request is itself a line on the output, which nobody
  // here reads or answers.
  auto late = (*session)->ask("orvel/ask", "{}", 50ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "the runtime did not answer orvel/ask in 50ms");
  EXPECT_EQ(NotAnswered("orvel/ask", 60s), "the runtime did not answer orvel/ask in 1m0s");
}

TEST_F(SessionTest, RefusalsCarryTheRuntimeTextAndCountAsChangedOnlyForTheirCode) {
  ServedModule m({});
  auto session = live();
  ASSERT_OK(session);
  struct Case {
    std::int64_t code;
    bool changed;
  } cases[] = {{-32010, true}, {-32000, false}, {-32602, false}};
  for (const auto& c : cases) {
    std::optional<Result<json::Raw>> got;
    std::thread asker([&] { got = (*session)->ask("orvel/state.update", "{}", 5s); });
    auto request = m.NextValue();
    // Carries both a result and an error, to show that the error decides.
    m.Send(json::Write(json::Value{{"id", request["id"]},
                                   {"result", "ignored"},
                                   {"error", {{"code", c.code}, {"message", "the revision moved"}}}}));
    asker.join();
    ASSERT_TRUE(got && !got->has_value());
    EXPECT_EQ(got->error().text(), "the revision moved");
    EXPECT_EQ(is(got->error(), ErrChanged), c.changed) << c.code;
    // The code stays reachable through the error's detail, although the text holds the message
    // alone.
    ASSERT_NE(got->error().As<Refused>(), nullptr);
    EXPECT_EQ(got->error().As<Refused>()->code, c.code);
  }
}

TEST_F(SessionTest, ASlowToolNeverHoldsUpTheReaderAndThousandsOfBlockedCallsFinish) {
  constexpr int kBlocked = 2000;
  std::atomic<int> started{0};
  Tool blocks{"blocks", "", std::nullopt, [&](const Call&) -> Result<json::Value> {
                ++started;
                auto session = live();
                if (!session) return Fail(session.error());
                // The test answers none of these until it has read all 2000 requests, so every
                // call has to be waiting here at once. Running tools on a smaller fixed number of
                // threads would stall the test.
                auto out = (*session)->ask("orvel/hold", "{}", 30s);  // each waits on its own answer
                if (!out) return Fail(out.error());
                return json::Parse(*out);
              }};
  ServedModule m({blocks});
  for (int i = 0; i < kBlocked; ++i)
    m.Send(fmt::format(R"({{"id":{},"method":"tools/call","params":{{"name":"blocks"}}}})", i));
  std::vector<std::string> ids;
  for (int i = 0; i < kBlocked; ++i) {
    auto request = m.NextValue();
    ASSERT_EQ(request["method"], "orvel/hold");
    ids.push_back(request["id"].get<std::string>());
  }
  // The reader still answers while every call waits.
  m.ExpectSilence();
  for (const auto& id : ids) m.Send(fmt::format(R"({{"id":"{}","result":1}})", id));
  int answered = 0;
  for (int i = 0; i < kBlocked; ++i) {
    auto answer = m.NextValue();
    // The runtime's result 1 is parsed and written again as the tool's answer, so the text is "1".
    // A call that timed out would hold an error text and not be counted.
    if (answer["result"]["content"][0]["text"] == "1") ++answered;
  }
  EXPECT_EQ(answered, kBlocked);
  EXPECT_EQ(started.load(), kBlocked);
}

TEST_F(SessionTest, LiveFailsWithTheMissingSessionTextOnlyBeforeAnySession) {
  // Every test above makes a session current; only the text can be checked.
  EXPECT_STREQ(kNoSession, "before Serve: a bundle reaches the bus through the runtime that launched it");
  ServedModule m({});
  // Holds as soon as the ServedModule is built, without any line sent. The tests that call live()
  // right after building one rely on the same order.
  EXPECT_TRUE(Served().Raised());
  EXPECT_OK(live());
}

}  // namespace
}  // namespace orvel::stdio

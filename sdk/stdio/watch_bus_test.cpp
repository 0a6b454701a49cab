/*
 * Plays the runtime's side of the protocol by hand: a served module takes lines through `Send` and
 * gives back what the library wrote through `Next` or `NextValue`. Calls that wait for the
 * runtime, such as `Watch`, `Subscribe` and `Ask`, run on a `std::async` thread, while the test's
 * thread reads the request, takes its id and sends the answer that lets the call return. Changes
 * and events then go in as requests of the runtime, and the tests check both the handlers' records
 * and the exact replies. Handlers run on other threads, so what they record is kept under a mutex
 * or in an atomic.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "orvel-node/testing/served_module.h"
#include "sdk/base/testing/ok.h"
#include "sdk/json/writer.h"
#include "sdk/stdio/bus.h"
#include "sdk/stdio/internal/log.h"
#include "sdk/stdio/watch.h"

namespace orvel::stdio {
namespace {

using namespace std::chrono_literals;
using node::testing::ServedModule;

// Collects the library's standard error lines.
class LogCapture {
 public:
  // The sink holds `this`, so the capture must outlive whatever still logs. The tests declare it
  // before the `ServedModule`, which is therefore destroyed first.
  LogCapture() {
    SetSdkLogSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      // The view is copied into a string of its own, since the line is read long after this call.
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { SetSdkLogSink(nullptr); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Builds an `orvel/state` request for the watch id `watch`. The arguments go into the JSON
// unescaped, so they must need no escaping. The space in `{"n": 1}` matters: the tests compare the
// value's text as it was sent.
std::string Change(std::string_view rpcID, std::string_view watch, std::string_view key, std::string_view op = "put") {
  return fmt::format(
      R"({{"jsonrpc":"2.0","id":"{}","method":"orvel/state","params":{{"watch":"{}","change":{{"state":"s","key":"{}","op":"{}","value":{{"n": 1}},"revision":5}}}}}})",
      rpcID, watch, key, op);
}

TEST(Watch, ChangesBeforeTheAcceptanceAreHandledFirstAndAllInOrder) {
  LogCapture log;
  ServedModule m({});
  std::mutex mu;
  std::vector<std::string> handled;
  auto watched = std::async(std::launch::async, [&] {
    return Watch("s", "", [&](const StateChange& c) -> Error {
      std::lock_guard lock(mu);
      handled.push_back(c.Key + "@" + std::to_string(c.Revision) + "=" + c.Value);
      // An error for the middle change shows that a refusal neither ends the watch nor keeps c
      // from being handled.
      if (c.Key == "b") return Error::New("b is refused");
      return Error();
    });
  });
  json::Value request = m.NextValue();
  ASSERT_EQ(request["method"], "orvel/state.watch");
  EXPECT_EQ(json::Write(request["params"]), R"({"key":"","state":"s"})");
  std::string id = request["id"].get<std::string>();
  for (const char* key : {"a", "b", "c"}) m.Send(Change(std::string("c-") + key, id, key));
  // Each change is answered {} once queued, whatever its handler does.
  for (int i = 0; i < 3; ++i) {
    json::Value answer = m.NextValue();
    EXPECT_EQ(json::Write(answer["result"]), "{}");
  }
  // The acceptance is sent only after all three changes were answered, so they surely came before
  // it. `Watch` returns once those are handled, which is why `handled` can be compared below
  // without waiting.
  m.Send(fmt::format(R"({{"id":"{}","result":{{}}}})", id));
  EXPECT_OK(watched.get());
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(handled, (std::vector<std::string>{R"(a@5={"n": 1})", R"(b@5={"n": 1})", R"(c@5={"n": 1})"}));
  }
  auto lines = log.lines();
  // One line for three changes: only the refused b is logged, a and c leave nothing.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "[orvel-sdk] the watch " + id +
                " of the state s: the handler did not take put b: b is refused; the next change hands it again");
}

TEST(Watch, ChangesForUnknownAndGivenUpWatchesAreRefused) {
  LogCapture log;
  ServedModule m({});
  m.Send(Change("x1", "bundle-999", "k"));
  EXPECT_EQ(
      m.Next().value_or(""),
      R"({"error":{"code":-32602,"message":"orvel/state names no watch of this bundle"},"id":"x1","jsonrpc":"2.0"})");
  // The watch's name is refused even though the request carries no change at all.
  m.Send(R"({"id":"x2","method":"orvel/state","params":{"watch":"bundle-999"}})");
  EXPECT_EQ(m.NextValue()["error"]["message"], "orvel/state names no watch of this bundle");

  auto watched = std::async(std::launch::async,
                            [&] { return Watch("findings", "", [](const StateChange&) { return Error(); }); });
  json::Value request = m.NextValue();
  std::string id = request["id"].get<std::string>();
  // The error ends `Watch` and gives the watch up, but its id stays known: a later change for it
  // gets an answer with the reason, unlike the one for bundle-999.
  m.Send(fmt::format(R"({{"id":"{}","error":{{"code":-32000,"message":"no such state"}}}})", id));
  EXPECT_EQ(watched.get().text(), "no such state");

  m.Send(Change("x3", id, "k"));
  std::string message = m.NextValue()["error"]["message"].get<std::string>();
  // A pattern is needed because the text holds the instant of giving up, whose zone may be written
  // as Z or as an offset. The literal parentheses are escaped.
  std::regex expected(
      "orvel/state: this bundle gave the watch " + id +
      R"( up \(the state findings at \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d): no such state\); stop handing it over)");
  EXPECT_TRUE(std::regex_match(message, expected)) << message;
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[orvel-sdk] the watch " + id + " of the state findings is given up: no such state");
  EXPECT_TRUE(lines[1].starts_with("[orvel-sdk] orvel/state: the runtime still hands over changes for the watch " + id +
                                   ", which this bundle gave up: the state findings at "))
      << lines[1];
}

// The threads of this process, as the system counts them.
int ThreadsNow() {
  // Reads word by word until the `Threads:` label, whose next word is the count. Without such a
  // file or label the result is -1.
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "Threads:") {
      int n = 0;
      status >> n;
      return n;
    }
  }
  return -1;
}

TEST(Watch, AGivenUpWatchEndsItsTaskAndKeepsAShortReason) {
  LogCapture log;
  ServedModule m({});
  // Far longer than any reason worth keeping, so a stored copy of the whole text would show in the
  // later reply.
  const std::string longText(100000, 'e');
  // One refusal first, so that every thread the session needs is there.
  auto refuse = [&](const std::string& text) {
    // One full round of watching and being refused. The id is returned so that a change can be
    // sent for the watch after it was given up.
    auto watched = std::async(std::launch::async,
                              [&] { return Watch("findings", "", [](const StateChange&) { return Error(); }); });
    json::Value request = m.NextValue();
    std::string id = request["id"].get<std::string>();
    m.Send(fmt::format(R"({{"id":"{}","error":{{"code":-32000,"message":{}}}}})", id, json::Quoted(text)));
    EXPECT_EQ(watched.get().text(), text);  // the caller still gets the whole text
    return id;
  };
  refuse("no such state");
  const int before = ThreadsNow();
  constexpr int kRefused = 20;
  std::string id;
  for (int i = 0; i < kRefused; ++i) id = refuse(longText);
  // Each follower's task ends soon after its watch is given up.
  int after = ThreadsNow();
  // Threads end on their own time, so the count is polled for up to 500 x 10 ms, about five
  // seconds, and the loop stops early once it is back at the baseline.
  for (int i = 0; i < 500 && after > before; ++i) {
    std::this_thread::sleep_for(10ms);
    after = ThreadsNow();
  }
  EXPECT_LE(after, before);

  m.Send(Change("x1", id, "k"));
  std::string message = m.NextValue()["error"]["message"].get<std::string>();
  // The two checks work together: the ending proves that at least 200 characters of the reason are
  // kept before the ellipsis, and the size limit proves that the 100000 are not.
  EXPECT_LT(message.size(), 600u);
  EXPECT_TRUE(message.starts_with("orvel/state: this bundle gave the watch " + id + " up (the state findings at "))
      << message;
  EXPECT_TRUE(message.ends_with(std::string(200, 'e') + "\u2026); stop handing it over")) << message;
}

TEST(RuntimeMethods, WithoutHandlersAreAnsweredWithTheirTexts) {
  ServedModule m({});
  struct Case {
    const char* in;
    std::int64_t code;
    const char* message;
  } cases[] = {
      {R"({"id":1,"method":"orvel/work","params":{}})", -32602, "orvel/work carries no work"},
      {R"({"id":2,"method":"orvel/work","params":"x"})", -32602, "orvel/work carries no work"},
      {R"({"id":3,"method":"orvel/work","params":{"work":{"subject":"s"}}})", -32000, "nothing here takes s"},
      {R"({"id":4,"method":"orvel/proof","params":{"subject":"p"}})", -32000, "nothing here answers p"},
      {R"({"id":5,"method":"orvel/proof","params":7})", -32000, "nothing here answers "},
      {R"({"id":6,"method":"orvel/log","params":{"watch":"bundle-1"}})", -32602,
       "orvel/log names no watch of this bundle"},
      {R"({"id":7,"method":"orvel/provision","params":{"watch":"bundle-77"}})", -32602,
       "orvel/provision names no watch of this bundle"},
      {R"({"id":8,"method":"orvel/event","params":{}})", -32602, "orvel/event carries no envelope"},
      {R"({"id":9,"method":"orvel/event","params":{"envelope":{"key":""}}})", -32602,
       "orvel/event carries no envelope"},
  };
  // Requests that lack what they must carry or name no known watch get -32602, JSON-RPC's code for
  // invalid params; those that merely find no handler get -32000. In case 5 the params are a
  // number and yield no subject, so the text ends right after "answers ".
  for (const auto& c : cases) {
    m.Send(c.in);
    json::Value answer = m.NextValue();
    EXPECT_EQ(answer["error"]["code"], c.code) << c.in;
    EXPECT_EQ(answer["error"]["message"], c.message) << c.in;
  }
  // Answered also without an id.
  m.Send(R"({"method":"orvel/log","params":{}})");
  // JSON-RPC calls a message without an id a notification and expects no reply, yet one comes
  // here, and its id reads as null.
  EXPECT_EQ(m.NextValue()["id"], nullptr);
}

TEST(TopicMatches, Patterns) {
  struct Case {
    const char* pattern;
    const char* key;
    bool match;
  } cases[] = {
      {"a.*.c", "a.b.c", true},
      {"a.*.c", "a..c", true},
      {"a.*.c", "a.c", false},
      {"a.*.c", "a.b.b.c", false},
      {"a.#", "a", true},
      {"a.#", "a.b", true},
      {"a.#", "a.b.c", true},
      {"a.**", "a", true},
      {"a.**", "a.b.c", true},
      {"#.c", "c", true},
      {"#.c", "x.y.c", true},
      {"#.c", "x.y", false},
      {"#", "anything.at.all", true},
      {"#", "", true},
      {"a.b", "a.b", true},
      {"A.b", "a.b", false},
      {"a.b", "a.b.c", false},
      {"*", "a", true},
      {"*", "a.b", false},
      {"*", "", true},
      {"a.#.d", "a.b.c.d", true},
      {"a.#.d", "a.d", true},
      {"a.#.d", "a.b.c", false},
  };
  // `*` takes exactly one word, which may be empty: "a..c" splits into a, an empty word and c, so
  // "a.*.c" matches it but not "a.c". `#` and `**` take any number of words, also none: in "a.#.d"
  // the `#` takes b and c from "a.b.c.d" and nothing from "a.d". Case counts.
  for (const auto& c : cases) EXPECT_EQ(TopicMatches(c.pattern, c.key), c.match) << c.pattern << " ~ " << c.key;
}

TEST(Bus, EventsReachMatchingListenersInOrderUntilOneFails) {
  ServedModule m({});
  std::mutex mu;
  std::vector<std::string> seen;
  // Subscribes and accepts the request as the runtime would, so the listener is in place on
  // return. The handler copies `name` and `fail`, because it runs for later events, when this
  // call's parameters are gone.
  auto listen = [&](std::string pattern, std::string name, bool fail) {
    auto subscribed = std::async(std::launch::async, [&, pattern, name, fail] {
      return Subscribe(pattern, [&, name, fail](const Envelope& e) -> Error {
        std::lock_guard lock(mu);
        seen.push_back(name + ":" + e.Key + ":" + e.Node + ":" + e.Body);
        return fail ? Error::New(name + " failed") : Error();
      });
    });
    json::Value request = m.NextValue();
    EXPECT_EQ(request["method"], "orvel/subscribe");
    EXPECT_EQ(request["params"]["pattern"], pattern);
    // `json::Write` puts the id back in its own JSON form, with quotes if it is a string, so the
    // format adds none.
    m.Send(fmt::format(R"({{"id":{},"result":{{}}}})", json::Write(request["id"])));
    EXPECT_OK(subscribed.get());
  };
  listen("v.*", "first", false);
  listen("v.#", "second", false);
  m.Send(R"({"id":1,"method":"orvel/event","params":{"envelope":{"key":"v.x","node":"n1","body":{"a": 1.50}}}})");
  EXPECT_EQ(m.Next().value_or(""), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  {
    std::lock_guard lock(mu);
    // The answer comes after the listeners ran, so no wait is needed. The body arrives as the text
    // that was sent: `1.50` keeps its zero and the space stays.
    EXPECT_EQ(seen, (std::vector<std::string>{R"(first:v.x:n1:{"a": 1.50})", R"(second:v.x:n1:{"a": 1.50})"}));
    seen.clear();
  }
  // An event no listener matches is still answered with success. The final check of `seen` also
  // proves that nobody received it.
  m.Send(R"({"id":2,"method":"orvel/event","params":{"envelope":{"key":"other","body":1}}})");
  EXPECT_EQ(m.Next().value_or(""), R"({"id":2,"jsonrpc":"2.0","result":{}})");

  listen("w", "failing", true);
  listen("w", "after", false);
  m.Send(R"({"id":3,"method":"orvel/event","params":{"envelope":{"key":"w","body":null}}})");
  EXPECT_EQ(m.Next().value_or(""), R"({"error":{"code":-32000,"message":"failing failed"},"id":3,"jsonrpc":"2.0"})");
  std::lock_guard lock(mu);
  // The first failure ends the round, so "after" is never called, and its text becomes the error
  // the runtime gets. The event names no node, which leaves the gap between the two colons, and a
  // null body arrives as the text `null`.
  EXPECT_EQ(seen, (std::vector<std::string>{"failing:w::null"}));
}

TEST(Bus, ARefusedSubscriptionLeavesNoListener) {
  ServedModule m({});
  std::atomic<int> calls{0};
  auto subscribed = std::async(std::launch::async, [&] {
    return Subscribe("r", [&](const Envelope&) {
      ++calls;
      return Error();
    });
  });
  json::Value request = m.NextValue();
  m.Send(fmt::format(R"({{"id":{},"error":{{"code":-32000,"message":"not allowed"}}}})", json::Write(request["id"])));
  EXPECT_EQ(subscribed.get().text(), "not allowed");
  // The key fits the refused pattern exactly, so a listener left behind would be called and would
  // raise `calls` before the answer is read.
  m.Send(R"({"id":1,"method":"orvel/event","params":{"envelope":{"key":"r","body":1}}})");
  EXPECT_EQ(m.Next().value_or(""), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(calls.load(), 0);
}

TEST(Bus, AsksAreCheckedThenSentAndPublicationsCarryTheirSubject) {
  ServedModule m({});
  // Called on the test's own thread, since a malformed key fails before any request is sent. With
  // no runtime answer to wait for, it cannot block, and the silence check below confirms that
  // nothing went out.
  auto bad = Ask("conditions.list@", "{}");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(),
            R"("conditions.list@": "" is not a node name (one subject token: no '.', '*', '>', '@' or space))");
  m.ExpectSilence();

  auto asked = std::async(std::launch::async,
                          [&] { return Ask("orvel-delivery-assigner.assigner_read_wants", R"({"values":true})"); });
  json::Value request = m.NextValue();
  EXPECT_EQ(request["method"], "orvel/ask");
  // The body travels as JSON inside the params, not as a quoted string.
  EXPECT_EQ(json::Write(request["params"]),
            R"({"body":{"values":true},"key":"orvel-delivery-assigner.assigner_read_wants"})");
  m.Send(fmt::format(R"({{"id":{},"result":{{"values": {{}}, "next": ""}}}})", json::Write(request["id"])));
  // The caller gets the result's text with its original spacing and member order.
  EXPECT_EQ(asked.get().value(), R"({"values": {}, "next": ""})");

  auto published = std::async(std::launch::async,
                              [&] { return SeatPublish("orvel.seat.x.event.y", R"({"a":1})", ""); });
  request = m.NextValue();
  EXPECT_EQ(request["method"], "orvel/seat.publish");
  // The third argument goes out as `id`, and is sent even when empty.
  EXPECT_EQ(json::Write(request["params"]), R"({"body":{"a":1},"id":"","subject":"orvel.seat.x.event.y"})");
  m.Send(fmt::format(R"({{"id":{},"error":{{"code":-32000,"message":"no seat"}}}})", json::Write(request["id"])));
  EXPECT_EQ(published.get().text(), "no seat");
}

}  // namespace
}  // namespace orvel::stdio

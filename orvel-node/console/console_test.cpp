/*
 * Runs a real console on a loopback port and talks to it over HTTP, with a lambda in place of the
 * module behind it. A request goes from client_ to console_, which calls the lambda; that records
 * the call in calls_ and returns answer_, and the test then compares both the HTTP answer and the
 * recorded call. Tests call start first, except the one that builds its own consoles, since
 * client_ and console_ are null until then. Live events take another path: a test publishes into
 * hub_ and reads them from /api/events on a second thread with its own client.
 */
#include "orvel-node/console/console.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace orvel::console {
namespace {

using nlohmann::json;

constexpr char kSecret[] = "a-console-token-for-tests";

struct Call {
  std::string tool;
  json arguments;
  std::string caller;
};

// A console over a stand-in for the module: it records each tool call and
// answers what the test set.
class ConsoleTest : public ::testing::Test {
 protected:
  // Returns void because ASSERT_TRUE leaves the function with a plain return. Without a token
  // o.token stays unset, which is the state in which silencing is refused with 403.
  void start(bool withToken = true, int maxStreams = 8) {
    ConsoleOptions o;
    o.node = "node-q";
    if (withToken) o.token = *Token::FromText(kSecret);
    // Short enough that the idle stream test sees a keep-alive within moments of connecting.
    o.keepAlive = std::chrono::milliseconds(50);
    o.maxStreams = maxStreams;
    // Takes mu_ because the console may call from another thread than the one that reads calls_ or
    // sets answer_. The arguments arrive as text and must be valid JSON, or json::parse throws.
    o.call = [this](const std::string& tool, const std::string& arguments, const std::string& caller) {
      std::lock_guard lock(mu_);
      calls_.push_back({tool, json::parse(arguments), caller});
      return answer_;
    };
    auto c = Console::Start(o, hub_);
    ASSERT_TRUE(c) << c.error().text();
    console_ = std::move(*c);
    // The port is read back from the running console, so the client can only be made after Start
    // has succeeded.
    client_ = std::make_unique<httplib::Client>("127.0.0.1", console_->Address().port);
  }
  // Returns a copy made under the lock, so a test can inspect it while the console goes on
  // recording.
  std::vector<Call> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Carries the right token unless the caller passes other headers; an empty list sends the
  // request with no token at all.
  httplib::Result silence(const json& body, httplib::Headers headers = {{kTokenHeader, kSecret}},
                          const char* type = "application/json") {
    return client_->Post("/api/silence", headers, body.dump(), type);
  }

  // Declared before console_, and so destroyed after it: the console holds on to this hub while
  // its streams run.
  EventHub hub_{"orvel-conditions"};
  std::mutex mu_;
  std::vector<Call> calls_;
  // The default answer is a valid JSON object, which tests also compare with the HTTP body to show
  // that it passes through unchanged.
  Result<node::CallAnswer> answer_ = node::CallAnswer{R"({"conditions":[],"open":0})", false};
  std::unique_ptr<Console> console_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(ConsoleTest, EveryAnswerRunsOnlyTheConsolesOwnScript) {
  start();
  struct Case {
    const char* path;
    int status;
    const char* type;
  } cases[] = {
      {"/", 200, "text/html; charset=utf-8"},
      {"/console.js", 200, "text/javascript; charset=utf-8"},
      {"/console.css", 200, "text/css; charset=utf-8"},
      {"/api/conditions", 200, "application/json; charset=utf-8"},
      {"/nowhere", 404, "application/json; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto res = client_->Get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), c.type) << c.path;
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), kContentSecurityPolicy) << c.path;
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << c.path;
  }
  // The empty header list leaves the token out, so this checks that a refused act carries the
  // policy as well as the served pages do.
  auto refused = silence({{"key", "k"}}, {});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->get_header_value("Content-Security-Policy"), kContentSecurityPolicy);
  std::string policy = kContentSecurityPolicy;
  EXPECT_NE(policy.find("script-src 'self';"), std::string::npos);
  // Rules out both 'unsafe-inline' and 'unsafe-eval', either of which would let script run that
  // did not come from the console's own files.
  EXPECT_EQ(policy.find("unsafe"), std::string::npos);

  // The page loads its script as a file: no inline script, no handler attributes.
  auto page = client_->Get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find(R"(<script src="/console.js" defer></script>)"), std::string::npos);
  // A tag without attributes would hold inline code, which the policy blocks in the browser, so
  // the page would break there while still being served with 200.
  EXPECT_EQ(page->body.find("<script>"), std::string::npos);
  for (const char* handler : {"onclick", "onload", "onerror", "onsubmit"}) {
    EXPECT_EQ(page->body.find(handler), std::string::npos) << handler;
  }
  auto script = client_->Get("/console.js");
  ASSERT_TRUE(script);
  // Both of these parse a string as HTML. Without them, text taken from a condition cannot turn
  // into markup by that route.
  EXPECT_EQ(script->body.find("innerHTML"), std::string::npos);
  EXPECT_EQ(script->body.find("insertAdjacentHTML"), std::string::npos);
}

TEST_F(ConsoleTest, AConsoleEndedAtOnceEnds) {
  // Ended right after it started, before its listener reached accept.
  for (int i = 0; i < 20; ++i) {
    ConsoleOptions o;
    o.call = [](const std::string&, const std::string&, const std::string&) { return node::CallAnswer{"{}", false}; };
    // The console is destroyed at the end of each round, straight after Start returns. The timing
    // differs from run to run, hence the twenty rounds; a shutdown that misses the listener would
    // show as a hang here.
    auto c = Console::Start(o, hub_);
    ASSERT_TRUE(c) << c.error().text();
  }
}

TEST_F(ConsoleTest, ATakenPortIsRefusedNotShared) {
  start();
  ConsoleOptions o;
  // Names the port that the first console already holds, so the second bind has to fail instead of
  // both sharing the port.
  o.listen = {"127.0.0.1", console_->Address().port};
  o.call = [](const std::string&, const std::string&, const std::string&) { return node::CallAnswer{"{}", false}; };
  auto second = Console::Start(o, hub_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), fmt::format("the console cannot listen on 127.0.0.1:{}", o.listen.port));
}

TEST_F(ConsoleTest, AnswersGoUncompressedWhateverTheBrowserAccepts) {
  start();
  // With decompression on, the client would unpack the body itself, and the comparison below could
  // pass on a compressed answer.
  client_->set_decompress(false);
  auto res = client_->Get("/api/conditions", {{"Accept-Encoding", "br, gzip, deflate"}});
  ASSERT_TRUE(res);
  EXPECT_FALSE(res->has_header("Content-Encoding")) << res->get_header_value("Content-Encoding");
  EXPECT_EQ(res->body, R"({"conditions":[],"open":0})");
}

TEST_F(ConsoleTest, ReadsAskTheKeepersToolsAsTheConsole) {
  start();
  // Pairs a request with the tool call it must become. Query values are URL-decoded and stay
  // strings, so days=3 gives "3". The transitions path adds history itself, while the last case
  // shows that a history parameter sent to /api/conditions is dropped and scope is kept.
  struct Case {
    const char* path;
    const char* tool;
    json arguments;
  } cases[] = {
      {"/api/conditions", "orvel-conditions.conditions", json::object()},
      {"/api/condition?key=machine.a%20b.disk", "orvel-conditions.conditions", {{"key", "machine.a b.disk"}}},
      {"/api/transitions?days=3", "orvel-conditions.conditions", {{"history", "true"}, {"days", "3"}}},
      {"/api/history?key=k&limit=5", "conditions_history", {{"key", "k"}, {"limit", "5"}}},
      {"/api/held", "conditions_held", json::object()},
      {"/api/views", "orvel_conditions_first_views", json::object()},
      {"/api/conditions?history=true&scope=machine", "orvel-conditions.conditions", {{"scope", "machine"}}},
  };
  for (const auto& c : cases) {
    auto res = client_->Get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, 200) << c.path;
    EXPECT_EQ(res->body, R"({"conditions":[],"open":0})") << c.path;
    auto got = calls();
    ASSERT_FALSE(got.empty());
    // Calls pile up over the loop, so the last one belongs to the current case.
    EXPECT_EQ(got.back().tool, c.tool) << c.path;
    EXPECT_EQ(got.back().arguments, c.arguments) << c.path;
    EXPECT_EQ(got.back().caller, "node-q.console") << c.path;
  }
}

TEST_F(ConsoleTest, ToolFailuresComeBackInTheToolsWords) {
  start();
  // Separates three outcomes: a tool that answers with its error flag set gives 422, a call that
  // fails gives 502, and an answer that is no JSON also gives 502, with the text quoted after a
  // prefix.
  struct Case {
    Result<node::CallAnswer> answer;
    int status;
    std::string error;
  } cases[] = {
      {node::CallAnswer{"no condition x is open", true}, 422, "no condition x is open"},
      {Fail(Error::New("the module ended")), 502, "the module ended"},
      {node::CallAnswer{"not json", false}, 502, "the tool's answer is not JSON: not json"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mu_);
      answer_ = c.answer;
    }
    auto res = client_->Get("/api/condition?key=x");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(json::parse(res->body), (json{{"error", c.error}}));
  }
}

TEST_F(ConsoleTest, SilenceNeedsTheTokenAndNamesItsOperator) {
  start();
  const json act = {{"key", "machine.b.disk-full"}, {"for", "30m"}, {"why", " disk ordered "}, {"operator", "alice"}};
  // Each row spoils one thing about the act. The second token has the right length and differs
  // only in its last character, so comparing lengths or a prefix would not be enough to refuse it.
  // The operator "a\nb" is refused because the name is put in front of the reason and has to stay
  // on one line.
  struct Refusal {
    httplib::Headers headers;
    json body;
    const char* type;
    int status;
    const char* error;
  } refusals[] = {
      {{}, act, "application/json", 401, "the console's token is missing or wrong"},
      {{{kTokenHeader, "a-console-token-for-testz"}},
       act,
       "application/json",
       401,
       "the console's token is missing or wrong"},
      {{{kTokenHeader, ""}}, act, "application/json", 401, "the console's token is missing or wrong"},
      {{{kTokenHeader, kSecret}}, act, "text/plain", 415, "an act is sent as application/json"},
      {{{kTokenHeader, kSecret}}, json::array(), "application/json", 400, "an act is one JSON object"},
      {{{kTokenHeader, kSecret}},
       {{"key", "k"}, {"for", "1m"}, {"why", "w"}},
       "application/json",
       400,
       "an act at the console names its operator"},
      {{{kTokenHeader, kSecret}},
       {{"key", "k"}, {"for", "1m"}, {"why", "w"}, {"operator", "a\nb"}},
       "application/json",
       400,
       "an operator's name is one line of text"},
  };
  for (const auto& r : refusals) {
    auto res = silence(r.body, r.headers, r.type);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, r.status) << r.error;
    EXPECT_EQ(json::parse(res->body), (json{{"error", r.error}}));
  }
  // None of the refusals may reach the tool; this also lets the accepted act below be the first
  // call recorded.
  EXPECT_TRUE(calls().empty());

  auto done = silence(act);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, 200);
  auto got = calls();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].tool, "orvel-conditions.silence");
  EXPECT_EQ(got[0].caller, "node-q.console");
  // The operator is not passed as an argument of its own. The name is joined to the trimmed
  // reason, so "alice" and " disk ordered " become "alice: disk ordered".
  EXPECT_EQ(got[0].arguments, (json{{"key", "machine.b.disk-full"}, {"for", "30m"}, {"why", "alice: disk ordered"}}));

  // A blank reason reaches the keeper blank, so that its refusal is the one shown.
  {
    std::lock_guard lock(mu_);
    answer_ = node::CallAnswer{"a silence says why", true};
  }
  auto blank = silence({{"key", "k"}, {"for", "30m"}, {"why", "  "}, {"operator", "alice"}});
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->status, 422);
  EXPECT_EQ(json::parse(blank->body), (json{{"error", "a silence says why"}}));
  // Neither trimmed nor prefixed: "alice: " would no longer look blank to the tool, which would
  // then accept a silence without a reason.
  EXPECT_EQ(calls().back().arguments["why"], "  ");
}

TEST_F(ConsoleTest, WithoutATokenFileTheConsoleActsForNobody) {
  start(false);
  // Sends a token header even so; with no token configured there is nothing it could match, and
  // the answer is 403 where a wrong token gives 401.
  auto res = silence({{"key", "k"}, {"for", "30m"}, {"why", "w"}, {"operator", "alice"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_TRUE(calls().empty());
  auto read = client_->Get("/api/conditions");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, 200);
}

TEST_F(ConsoleTest, ReadsUnderAForeignHostNameNeedTheToken) {
  start();
  auto rebound = client_->Get("/api/conditions", {{"Host", "evil.example:8080"}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 401);
  auto stream = client_->Get("/api/events", {{"Host", "evil.example"}});
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->status, 401);
  EXPECT_TRUE(calls().empty());
  auto withToken = client_->Get("/api/conditions", {{"Host", "evil.example:8080"}, {kTokenHeader, kSecret}});
  ASSERT_TRUE(withToken);
  EXPECT_EQ(withToken->status, 200);
  // The port in the header plays no part: "localhost:1" passes although the console listens on
  // another port.
  for (const char* host : {"localhost:1", "127.0.0.1", "[::1]:9"}) {
    auto local = client_->Get("/api/conditions", {{"Host", host}});
    ASSERT_TRUE(local);
    EXPECT_EQ(local->status, 200) << host;
  }
  // The page's files hold no data and are served to anyone.
  auto page = client_->Get("/", {{"Host", "evil.example"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

TEST_F(ConsoleTest, TheStreamGreetsThenFramesEachSeatEvent) {
  start();
  std::mutex m;
  std::string seen;
  std::atomic<bool> greeted{false};
  // The request blocks for as long as the stream lives, so it needs its own thread and client. The
  // receiver returns false once the cleared event shows up, which ends the request and lets join
  // return.
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", console_->Address().port);
    c.Get("/api/events", [&](const char* data, size_t n) {
      std::lock_guard lock(m);
      seen.append(data, n);
      if (seen.find("event: hello") != std::string::npos) greeted = true;
      return seen.find("event: condition-cleared") == std::string::npos;
    });
  });
  while (!greeted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Published only after the greeting, because a new stream starts at the hub's newest id and
  // would skip earlier events. The line break in this body must come out as two data lines, since
  // a line break ends a field in an event stream.
  hub_.Publish("orvel-conditions", "orvel.seat.orvel-conditions.event.condition-raised", "{\"key\":\"a\"}\n{\"x\":1}");
  hub_.Publish("orvel-conditions", "orvel.seat.orvel-conditions.event.condition-cleared", R"({"key":"a"})");
  reader.join();
  // The greeting carries id 0 because nothing had been published when the stream opened; the two
  // events then get ids 1 and 2. Reading seen without the lock is fine here, as the reader has
  // been joined.
  EXPECT_NE(seen.find("retry: 1000\n\nid: 0\nevent: hello\ndata: {}\n\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("id: 1\nevent: condition-raised\ndata: {\"key\":\"a\"}\ndata: {\"x\":1}\n\n"), std::string::npos)
      << seen;
  EXPECT_NE(seen.find("id: 2\nevent: condition-cleared\ndata: {\"key\":\"a\"}\n\n"), std::string::npos) << seen;
}

TEST_F(ConsoleTest, AnIdleStreamKeepsAliveAndStreamsAreBounded) {
  // A limit of one stream lets a single reader fill the console.
  start(true, 1);
  std::atomic<bool> alive{false}, checked{false};
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", console_->Address().port);
    std::string seen;
    c.Get("/api/events", [&](const char* data, size_t n) {
      seen.append(data, n);
      if (seen.find(": keep-alive\n\n") != std::string::npos) alive = true;
      // Holds the only slot until the second request has its answer. After that, the next
      // keep-alive to arrive makes this return false and closes the stream.
      return !checked;
    });
  });
  while (!alive) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto second = client_->Get("/api/events");
  // Set, and the reader joined, before the ASSERT below: returning early with the thread still
  // joinable would end the whole program.
  checked = true;
  reader.join();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 503);
  EXPECT_EQ(json::parse(second->body), (json{{"error", "too many live pages follow this console already"}}));

  // The slot of a page that went is free again once its stream's next write fails.
  int status = 0;
  // The console notices the closed page only when it writes again, so the slot is polled for: up
  // to 200 tries with 10 ms pauses, about two seconds.
  for (int tries = 0; tries < 200 && status != 200; ++tries) {
    // Cancelling from the response handler makes the request itself count as failed, so the status
    // is carried out through the captured variable.
    client_->Get(
        "/api/events",
        [&](const httplib::Response& r) {
          status = r.status;
          return false;  // only the status is wanted
        },
        [](const char*, size_t) { return false; });
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(status, 200);
}

}  // namespace
}  // namespace orvel::console

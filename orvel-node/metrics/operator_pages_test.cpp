// The runtime's health and metrics pages as an operator scrapes them: the
// program orvel-node running the real orvel-conditions, its /metrics page
// checked by promtool (Debian's prometheus package) and scraped before and
// after a burst of findings, its /healthz through a NATS server's death and
// return, and both beside the console.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "modules/orvel-conditions/keeper/keeper_testing.h"
#include "orvel-node/jetstream/testing/nats_server.h"
#include "orvel-node/module_pipes.h"

namespace orvel::node::metrics {
namespace {

using namespace std::chrono_literals;
using conditions::testing::Encoded;
using conditions::testing::MakeFinding;
using jetstream::testing::NatsServer;
using Clock = std::chrono::steady_clock;

// One orvel-node running orvel-conditions; the address its pages are on.
struct Node {
  std::unique_ptr<ModulePipes> program;
  int port = 0;

  // Starts it with `options` and waits for the line "<said> <url>".
  static Node Start(std::vector<std::string> options, std::string_view said) {
    // The port stays 0 unless the awaited line is read, and the tests stop on that with ASSERT_GT.
    Node n;
    options.insert(options.end(), {"--module", "orvel-conditions", "--", ORVEL_CONDITIONS_PROGRAM});
    auto p = ModulePipes::Spawn(ORVEL_NODE_PROGRAM, options, {});
    EXPECT_TRUE(p) << p.error().text();
    // A function that returns a value cannot use ASSERT, so failure is noted with EXPECT and the
    // empty Node is returned.
    if (!p) return n;
    n.program = std::move(*p);
    const auto until = Clock::now() + 20s;
    while (Clock::now() < until) {
      // Each read waits at most a second, so a silent program cannot hold the loop much past its
      // 20 seconds.
      auto line = n.program->Next(1000ms);
      if (!line) continue;
      // The added space keeps a longer first word from matching.
      if (line->starts_with(std::string(said) + " ")) {
        n.port = std::atoi(line->substr(line->rfind(':') + 1).c_str());
        break;
      }
    }
    EXPECT_GT(n.port, 0) << "orvel-node did not say where its " << said << " is";
    return n;
  }

  httplib::Result get(const std::string& path, const httplib::Headers& headers = {}) {
    // A new client for each request, so no connection or failure carries over from one scrape to
    // the next.
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(10, 0);
    return c.Get(path, headers);
  }
  std::string metrics() {
    auto res = get("/metrics");
    EXPECT_TRUE(res && res->status == 200) << (res ? res->status : -1);
    // Without a response the page is empty and every series on it reads as absent.
    return res ? res->body : "";
  }
};

// The value of the sample `series` (its name and labels as written) on
// `page`; none when it is not there.
std::optional<double> ValueOf(const std::string& page, const std::string& series) {
  // The line feed and the space pin the whole series, so "x" matches neither "x_total" nor a HELP
  // line that mentions it.
  const std::string at = "\n" + series + " ";
  auto i = page.find(at);
  if (i == std::string::npos) return std::nullopt;
  // strtod stops at the line feed after the value, so the rest of the page is not read.
  return std::strtod(page.c_str() + i + at.size(), nullptr);
}

// An absent series counts as 0, which lets a counter that has not been written yet serve as a
// baseline. Use ValueOf where presence itself matters.
double Value(const std::string& page, const std::string& series) { return ValueOf(page, series).value_or(0); }

// What promtool says of the page: its exit status and its words.
std::pair<int, std::string> Promtool(const std::string& page) {
  std::string dir = (std::filesystem::temp_directory_path() / "orvel-metrics-XXXXXX").string();
  // mkdtemp writes the real name over the X's in place, so dir must be a modifiable string.
  if (::mkdtemp(dir.data()) == nullptr) return {-1, "no folder"};
  const std::string in = dir + "/page", out = dir + "/said";
  // The temporary stream closes at the end of this statement, so the page is fully on disk before
  // promtool opens it.
  std::ofstream(in) << page;
  int status = std::system(fmt::format("promtool check metrics < '{}' > '{}' 2>&1", in, out).c_str());
  std::ifstream said(out);
  std::string words((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  // -1 stands for a command that did not exit by itself, such as one ended by a signal.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, words};
}

bool HavePromtool() { return std::system("command -v promtool > /dev/null 2>&1") == 0; }

TEST(OperatorPages, TheMetricsPagePassesPromtoolAndItsCountersMoveByABurstOfFindings) {
  Node node = Node::Start({"--metrics", "127.0.0.1:0"}, "metrics");
  ASSERT_GT(node.port, 0);
  auto health = node.get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "ok\n");
  EXPECT_EQ(health->get_header_value("Content-Type"), "text/plain; charset=utf-8");

  // Taken before the burst, so the checks below compare growth and do not depend on what startup
  // already counted.
  const std::string before = node.metrics();
  EXPECT_EQ(node.get("/metrics")->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  if (HavePromtool()) {
    auto [status, words] = Promtool(before);
    EXPECT_EQ(status, 0) << words << "\n" << before;
    // promtool also prints remarks on naming and help texts, and its error output is captured too,
    // so any remark fails the test.
    EXPECT_EQ(words, "") << before;
  } else {
    ADD_FAILURE() << "promtool is missing: scripts/install-deps installs Debian's prometheus";
  }
  EXPECT_EQ(Value(before, R"(orvel_node_modules_running)"), 1);
  EXPECT_EQ(Value(before, R"(orvel_conditions_open{severity="warning"})"), 0);

  constexpr int kBurst = 40;
  for (int i = 0; i < kBurst; ++i) {
    // Subjects run from node-000 to node-039, so the burst makes 40 separate conditions instead of
    // repeats of one.
    auto f = MakeFinding("machine", fmt::format("node-{:03}", i), "disk-full", "warning");
    ASSERT_TRUE(node.program->Send(fmt::format("put orvel-self-check.findings {} {}", f.Key, Encoded(f))));
  }
  std::string after;
  const auto until = Clock::now() + 20s;
  // Sending does not wait for the keeper to settle the findings, so the page is scraped until all
  // 40 raises show or 20 seconds pass. The body runs first, so after is always filled.
  do {
    std::this_thread::sleep_for(20ms);
    after = node.metrics();
  } while (Value(after, R"(orvel_conditions_transitions_total{change="raised"})") < kBurst && Clock::now() < until);

  auto moved = [&](const std::string& series) { return Value(after, series) - Value(before, series); };
  // Equality also catches a finding counted twice, which the loop's own condition would let
  // through.
  EXPECT_EQ(moved(R"(orvel_conditions_transitions_total{change="raised"})"), kBurst) << after;
  EXPECT_EQ(moved(R"(orvel_node_seat_publications_total{module="orvel-conditions"})"), kBurst) << after;
  // Each finding is one change handed to the keeper's watch, answered.
  EXPECT_EQ(moved(R"(orvel_node_requests_sent_total{method="orvel/state"})"), kBurst) << after;
  EXPECT_EQ(Value(after, R"(orvel_conditions_open{severity="warning"})"), kBurst) << after;
  EXPECT_EQ(Value(after, R"(orvel_conditions_open{severity="urgent"})"), 0) << after;
  // Each raise creates its condition and one history entry.
  EXPECT_GE(moved(R"(orvel_node_state_requests_total{operation="create",outcome="ok"})"), 2 * kBurst) << after;
  // This is the histogram's _count line, which carries no le label.
  EXPECT_GE(moved(R"(orvel_node_state_request_duration_seconds_count{operation="create"})"), 2 * kBurst) << after;
  if (HavePromtool()) {
    auto [status, words] = Promtool(after);
    EXPECT_EQ(status, 0) << words;
  }

  // A page of another site rebinding its name to loopback reads nothing.
  auto elsewhere = node.get("/metrics", {{"Host", "attacker.example:80"}});
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->status, 401);
  // The program is told to quit before Wait, which waits for its end.
  ASSERT_TRUE(node.program->Send("quit"));
  EXPECT_FALSE(node.program->Wait());
}

TEST(OperatorPages, BesideTheConsoleBothPagesAreOnItsAddress) {
  Node node = Node::Start({"--http", "127.0.0.1:0"}, "console");
  ASSERT_GT(node.port, 0);
  auto health = node.get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  const std::string page = node.metrics();
  // Presence is what matters here, since 0 streams is a proper value; Value could not tell it from
  // an absent series.
  EXPECT_TRUE(ValueOf(page, "orvel_node_console_streams").has_value()) << page;
  // The console's own rule for reads covers the added pages, so a foreign Host is refused here as
  // well.
  EXPECT_EQ(node.get("/healthz", {{"Host", "attacker.example"}})->status, 401);
  ASSERT_TRUE(node.program->Send("quit"));
  EXPECT_FALSE(node.program->Wait());
}

TEST(OperatorPages, HealthTurnsUnwellWithinASecondOfTheNatsServerGoingAndWellWhenItIsBack) {
  // A missing NATS server skips this test, whereas a missing promtool fails the first one.
  if (std::string why = NatsServer::NotInstalled(); !why.empty()) GTEST_SKIP() << why;
  auto server = NatsServer::Start();
  ASSERT_TRUE(server) << server.error().text();
  Node node = Node::Start({"--nats", (*server)->Url(), "--metrics", "127.0.0.1:0"}, "metrics");
  ASSERT_GT(node.port, 0);
  auto status = [&] {
    auto res = node.get("/healthz");
    // No answer becomes -1, which equals no awaited status, so polling goes on.
    return res ? std::pair{res->status, res->body} : std::pair{-1, std::string()};
  };
  auto await = [&](int want, std::chrono::milliseconds within) {
    const auto until = Clock::now() + within;
    while (status().first != want && Clock::now() < until) std::this_thread::sleep_for(10ms);
    // Asks once more after the loop, so the caller gets a status and body from the same response,
    // also when time ran out.
    return status();
  };
  // The node has to be well first, or a 503 left from startup could pass for the effect of the
  // kill.
  EXPECT_EQ(await(200, 20s).first, 200);

  ASSERT_FALSE((*server)->Kill());
  const auto killed = Clock::now();
  // The wait is longer than the one second allowed below, so a slow change is reported with its
  // measured time.
  auto [code, body] = await(503, 5s);
  const auto took = Clock::now() - killed;
  EXPECT_EQ(code, 503);
  EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  // The kept states and the bus each have a connection, and either may be
  // the first to see the server go.
  EXPECT_TRUE(body == "the kept states have lost their NATS server\n" || body == "the bus has lost its NATS server\n")
      << body;
  std::string away = node.metrics();
  // The 503 may have come from the bus alone, so the states connection gets its own wait before
  // its gauge is checked.
  for (const auto until = Clock::now() + 5s;
       Value(away, R"(orvel_node_nats_connected{connection="states"})") != 0 && Clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
    away = node.metrics();
  }
  EXPECT_EQ(Value(away, R"(orvel_node_nats_connected{connection="states"})"), 0) << away;

  ASSERT_FALSE((*server)->Restart());
  EXPECT_EQ(await(200, 20s).first, 200);
  const std::string back = node.metrics();
  EXPECT_EQ(Value(back, R"(orvel_node_nats_connected{connection="states"})"), 1) << back;
  EXPECT_EQ(Value(back, R"(orvel_node_nats_connected{connection="bus"})"), 1) << back;
  // A lower bound, since a connection may be made more than once while the server comes back.
  EXPECT_GE(Value(back, R"(orvel_node_nats_reconnects_total{connection="states"})"), 1) << back;
  // The bus was cut off for some time, so its total must be above zero; how long depends on the
  // run.
  EXPECT_GT(Value(back, R"(orvel_node_nats_disconnected_seconds_total{connection="bus"})"), 0) << back;
  if (HavePromtool()) {
    // Named promStatus because status is already the lambda above.
    auto [promStatus, words] = Promtool(back);
    EXPECT_EQ(promStatus, 0) << words;
  }
  ASSERT_TRUE(node.program->Send("quit"));
  EXPECT_FALSE(node.program->Wait());
}

}  // namespace
}  // namespace orvel::node::metrics

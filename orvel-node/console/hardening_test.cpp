// The console under hostile clients, over real sockets: a request with
// millions of headers, slow connections holding workers, and a peer
// guessing the token. Loops are bounded; nothing waits out a timeout it
// does not have to.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "orvel-node/console/console.h"

namespace orvel::console {
namespace {

using namespace std::chrono_literals;

constexpr char kSecret[] = "a-console-token-for-tests";

// Resident memory of this process, in bytes.
long Resident() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// A connection to the console from `from` (a loopback address), or -1.
int Connect(int port, const char* from = "127.0.0.1") {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads what comes within `wait`, up to the connection's end.
std::string ReadAll(int fd, std::chrono::milliseconds wait) {
  std::string got;
  auto until = std::chrono::steady_clock::now() + wait;
  char buf[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

class HardenedConsole : public ::testing::Test {
 protected:
  void start() {
    ConsoleOptions o;
    o.token = *Token::FromText(kSecret);
    o.now = [this] {
      std::lock_guard lock(mu_);
      return now_;
    };
    o.log = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    };
    o.call = [](const std::string&, const std::string&, const std::string&) -> Result<node::CallAnswer> {
      return node::CallAnswer{R"({"conditions":[],"open":0})", false};
    };
    auto c = Console::Start(o, hub_);
    ASSERT_TRUE(c) << c.error().text();
    console_ = std::move(*c);
    port_ = console_->Address().port;
  }
  void advance(std::chrono::milliseconds by) {
    std::lock_guard lock(mu_);
    now_ += by;
  }

  EventHub hub_{"orvel-conditions"};
  std::mutex mu_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + 1h;
  std::vector<std::string> lines_;
  std::unique_ptr<Console> console_;
  int port_ = 0;
};

TEST_F(HardenedConsole, ThreeMillionHeadersAreRefusedWith431AndNothingOfThemIsKept) {
  start();
  // One request first, so that what serving any request takes (a worker's
  // stack, the allocator's caches) is counted before.
  auto get = [&] {
    int fd = Connect(port_);
    const std::string req = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    EXPECT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    std::string page = ReadAll(fd, 5000ms);
    ::close(fd);
    return page;
  };
  EXPECT_TRUE(get().starts_with("HTTP/1.1 200 "));
  const long before = Resident();
  int fd = Connect(port_);
  ASSERT_GE(fd, 0);
  std::string answer;
  std::thread reader([&] { answer = ReadAll(fd, 10000ms); });
  std::string chunk = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  std::string lines;
  for (int i = 0; i < 1000; ++i) lines += "X-Flood: v\r\n";
  int sent = 0;
  for (; sent < 3000; ++sent) {  // 3,000 x 1,000 headers
    const std::string& out = sent == 0 ? chunk + lines : lines;
    if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) break;
  }
  reader.join();
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 431 ")) << answer.substr(0, 80);
  EXPECT_LT(sent, 3000) << "the console read every header";
  EXPECT_LT(Resident() - before, 5L * 1024 * 1024);
  // And it still serves.
  EXPECT_TRUE(get().starts_with("HTTP/1.1 200 "));
}

TEST_F(HardenedConsole, SlowConnectionsOfOnePeerLeaveThePageToOthers) {
  start();
  // 24 connections that send a request's first line and part of a header,
  // then nothing more.
  std::vector<int> slow;
  for (int i = 0; i < 24; ++i) {
    int fd = Connect(port_, "127.0.0.1");
    ASSERT_GE(fd, 0);
    const std::string part = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    ASSERT_GT(::send(fd, part.data(), part.size(), MSG_NOSIGNAL), 0);
    slow.push_back(fd);
  }
  std::this_thread::sleep_for(50ms);  // the slow ones are in
  auto began = std::chrono::steady_clock::now();
  int fd = Connect(port_, "127.0.0.2");
  ASSERT_GE(fd, 0);
  const std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(fd, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
  std::string page = ReadAll(fd, 1000ms);
  auto took = std::chrono::steady_clock::now() - began;
  ::close(fd);
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 ")) << page.substr(0, 80);
  EXPECT_LT(took, 1s);
  // Those over the peer's share were turned away at once; the rest still
  // wait for their header block (let go after two seconds).
  int refused = 0, waiting = 0;
  for (int s : slow) {
    std::string got = ReadAll(s, 100ms);
    refused += got.starts_with("HTTP/1.1 429 ") ? 1 : 0;
    waiting += got.empty() ? 1 : 0;
  }
  for (int s : slow) ::close(s);
  EXPECT_EQ(refused, 24 - 12);
  EXPECT_EQ(waiting, 12);
}

TEST_F(HardenedConsole, WrongTokensFromOnePeerAreSlowedAndLoggedOncePerBurst) {
  start();
  auto act = [&](const char* token) {
    int fd = Connect(port_);
    std::string body = R"({"key":"k","for":"1h","why":"w","operator":"o"})";
    std::string req = fmt::format(
        "POST /api/silence HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Console-Token: {}\r\nContent-Type: application/json\r\n"
        "Content-Length: {}\r\n\r\n{}",
        token, body.size(), body);
    (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string got = ReadAll(fd, 5000ms);
    ::close(fd);
    return got.size() >= 12 ? std::stoi(got.substr(9, 3)) : 0;
  };
  // Tries as fast as the console answers, over two seconds of its clock.
  int looked = 0, held = 0;
  for (int i = 0; i < 100; ++i) {
    int status = act("a-wrong-token-guessed-here");
    looked += status == 401 ? 1 : 0;
    held += status == 429 ? 1 : 0;
    advance(20ms);
  }
  EXPECT_EQ(looked + held, 100);
  EXPECT_GE(looked, 4);
  EXPECT_LE(looked, 3 + 2 * 10);  // after a few, at most ten a second
  {
    std::lock_guard lock(mu_);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0].rfind("4 wrong tokens from 127.0.0.1 at the console: ", 0), 0u) << lines_[0];
  }
  // The right token, once the wait is over, is taken and ends the count.
  advance(60s);
  EXPECT_EQ(act(kSecret), 200);  // looked at, right, and the act carried out
}

}  // namespace
}  // namespace orvel::console

// Session throughput over a real pipe pair: (a) sequential "tools/call"
// round trips, (b) 64 calls in flight, (c) the raw bound of the same client
// against a loop that only answers each line with a fixed answer. Prints
// the rates and the ratios (a)/(c) and (b)/(a).
#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

#include <fmt/format.h>

#include "orvel-node/module_pipes.h"
#include "sdk/base/write_all.h"
#include "sdk/cli/command_line.h"
#include "sdk/stdio/session.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvel::node::ModulePipes;

// The fixed-answer loop: reads lines, answers each with one fixed line.
orvel::Error EchoLoop(int in, int out) {
  static const std::string kAnswer = R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{}","type":"text"}]}})"
                                     "\n";
  std::string buf;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(in, chunk, sizeof chunk);
    if (n <= 0) return orvel::Error();
    buf.append(chunk, static_cast<size_t>(n));
    size_t start = 0, nl;
    std::string replies;
    while ((nl = buf.find('\n', start)) != std::string::npos) {
      replies += kAnswer;
      start = nl + 1;
    }
    buf.erase(0, start);
    if (!orvel::WriteAll(out, replies)) return orvel::Error();
  }
}

// Calls per second with `inFlight` calls outstanding at any time.
double Rate(ModulePipes& pipes, int calls, int inFlight) {
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"noop","arguments":{}}})";
  auto start = Clock::now();
  int sent = 0, answered = 0;
  while (sent < inFlight && sent < calls) {
    pipes.Send(call);
    ++sent;
  }
  // Each answer frees a slot; the client refills the freed slots with one
  // write, as a runtime with many callers would.
  std::string batch;
  while (answered < calls) {
    if (!pipes.Next()) {
      std::fprintf(stderr, "no answer\n");
      return 0;
    }
    ++answered;
    int freed = 1;
    while (answered < calls && pipes.Next(std::chrono::milliseconds(0))) {
      ++answered;
      ++freed;
    }
    batch.clear();
    for (; freed > 0 && sent < calls; --freed, ++sent) {
      batch += call;
      batch += '\n';
    }
    if (!batch.empty()) pipes.SendRaw(batch);
  }
  std::chrono::duration<double> took = Clock::now() - start;
  return calls / took.count();
}

}  // namespace

int main(int argc, char** argv) {
  auto app = orvel::cli::App("session_bench",
                             "Session throughput over a real pipe pair against a loop that answers each line "
                             "with a fixed answer.");
  if (auto ended = orvel::cli::Parse(*app, argc, argv)) return *ended;
  orvel::stdio::Tool noop{
      "noop", "Does nothing.", std::nullopt,
      [](const orvel::stdio::Call&) -> orvel::Result<orvel::json::Value> { return orvel::json::Value::object(); }};
  auto session = ModulePipes::InProcess(
      [noop](int in, int out) { return orvel::stdio::ServeOn("bench", {noop}, in, out); });
  auto echo = ModulePipes::InProcess(EchoLoop);
  if (!session || !echo) return 1;
  constexpr int kCalls = 20000;
  Rate(**session, 2000, 1);  // warm-up: the pool's threads exist afterwards
  Rate(**echo, 2000, 1);
  double a = Rate(**session, kCalls, 1);
  double b = Rate(**session, kCalls * 4, 64);
  double c = Rate(**echo, kCalls, 1);
  fmt::print("(a) sequential tools/call round trips: {:.0f}/s\n", a);
  fmt::print("(b) 64 calls in flight:                {:.0f}/s\n", b);
  fmt::print("(c) raw pipe bound (fixed answers):    {:.0f}/s\n", c);
  fmt::print("(a)/(c) = {:.2f}   (b)/(a) = {:.2f}\n", a / c, b / a);
  return 0;
}

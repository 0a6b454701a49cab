// orvel-conditions end to end under the stand-in runtime: findings raised
// per second (from the observer's write to the seat publication), set next
// to the bound of four runtime round trips per raise (read, write, history,
// publication) measured with the same runtime, and the conditions list's
// answer time with 1,000 open conditions.
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "orvel-node/runtime.h"
#include "sdk/cli/command_line.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The doubled braces are fmt escapes for literal JSON braces, and {0} puts the same i into the
// key, subject and texts, so each i gives a finding with a key of its own, the one main also
// writes the entry under.
std::string Finding(int i) {
  return fmt::format(
      R"({{"v":1,"key":"machine.node-{0}.disk-full","kind":"disk-full","subject":{{"scope":"machine","id":"node-{0}"}},"severity":"warning","summary":"the disk of node-{0} is full","headline":"Disk full","explanation":"","resolved":"","evidence":[],"source":"S9","observer":"orvel-self-check","at":"2026-12-20T06:00:00Z"}})",
      i);
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  auto app = orvel::cli::App("conditions_bench",
                             "orvel-conditions end to end under the stand-in runtime: findings raised per "
                             "second against four runtime round trips, and the list's answer time at 1,000 "
                             "open.");
  if (auto ended = orvel::cli::Parse(*app, argc, argv)) return *ended;
  orvel::node::Options options;
  options.log = [](std::string_view) {};
  orvel::node::Runtime runtime(options);
  if (auto err = runtime.Start("orvel-conditions", ORVEL_CONDITIONS_PROGRAM)) {
    std::fprintf(stderr, "%s\n", err.text().c_str());
    return 1;
  }
  // Nothing here resets the count, so each wait below compares against a running total that
  // includes the warm-up raise.
  auto published = [&] { return runtime.PublicationCount(); };
  // Warm up: the first raise also waits for the keeper's watches.
  (void)runtime.Put("orvel-self-check.findings", "machine.node-0.disk-full", Finding(0));
  if (!runtime.WaitUntil([&] { return published() >= 1; }, 20s)) return 1;

  constexpr int kSequential = 300;
  auto start = Clock::now();
  for (int i = 1; i <= kSequential; ++i) {
    (void)runtime.Put("orvel-self-check.findings", fmt::format("machine.node-{}.disk-full", i), Finding(i));
    // Waiting inside the loop keeps one raise in flight at a time. With the warm-up counted, raise
    // i is done at i + 1 publications: the first waits for 2, the last for 301.
    if (!runtime.WaitUntil([&] { return published() >= static_cast<size_t>(i + 1); }, 10s)) return 1;
  }
  double sequential = kSequential / Seconds(Clock::now() - start);

  constexpr int kBurst = 700;  // brings the open conditions to 1,001
  start = Clock::now();
  // Indices go on from 301 so that every write is a new key; the wait below expects one more
  // publication for each.
  for (int i = kSequential + 1; i <= kSequential + kBurst; ++i) {
    (void)runtime.Put("orvel-self-check.findings", fmt::format("machine.node-{}.disk-full", i), Finding(i));
  }
  // The clock stops only when the total reaches 300 + 700 + 1 = 1001, so the burst rate covers the
  // publications and not just the writes.
  if (!runtime.WaitUntil([&] { return published() >= static_cast<size_t>(kSequential + kBurst + 1); }, 60s)) return 1;
  double burst = kBurst / Seconds(Clock::now() - start);

  constexpr int kCalls = 1000;
  start = Clock::now();
  // The calls follow one another, which makes this a single caller's rate, comparable with the
  // raises made one at a time.
  for (int i = 0; i < kCalls; ++i) (void)runtime.CallTool("orvel-conditions", "conditions_inputs", "", "");
  double roundTrips = kCalls / Seconds(Clock::now() - start);

  constexpr int kLists = 20;
  start = Clock::now();
  for (int i = 0; i < kLists; ++i) (void)runtime.CallTool("orvel-conditions", "orvel-conditions.conditions", "{}", "");
  double listMs = 1000 * Seconds(Clock::now() - start) / kLists;

  fmt::print("raises end to end, one at a time:   {:.0f}/s\n", sequential);
  fmt::print("raises end to end, {} written at once: {:.0f}/s\n", kBurst, burst);
  // At 4000 round trips a second, for example, the bound is 1000 raises a second, and 800 measured
  // raises would print a ratio of 0.80 below.
  fmt::print("runtime round trips (a tool call):  {:.0f}/s, so the bound of 4 per raise is {:.0f}/s\n", roundTrips,
             roundTrips / 4);
  fmt::print("one at a time / bound = {:.2f}\n", sequential / (roundTrips / 4));
  fmt::print("conditions list with {} open conditions: {:.1f} ms\n", kSequential + kBurst + 1, listMs);
  // The ratio is only printed and does not affect the exit code; 1 is returned for a failed start
  // or a wait that timed out.
  return 0;
}

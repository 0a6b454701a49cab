/*
 * Checks the delay on wrong tokens and the sorting of header blocks. The delay tests move a local
 * clock variable by hand, so ten seconds or a minute pass without sleeping, and they collect or
 * count the log lines. The header test needs no socket, as it passes plain bytes to a static
 * function.
 */
#include "orvel-node/console/wrong_tokens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvel-node/console/guarded_server.h"

namespace orvel::console {
namespace {

using namespace std::chrono_literals;

TEST(WrongTokens, APeerGuessingAsFastAsItCanIsHeldToAtMostTenTriesASecondAfterAFew) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  std::vector<std::string> lines;
  WrongTokens w({.free = 3,
                 .first = 100ms,
                 .most = 30000ms,
                 .forget = 60000ms,
                 .now = [&] { return now; },
                 .log = [&](std::string_view line) { lines.emplace_back(line); }});
  // A try every millisecond for ten seconds: each one looked at is wrong.
  std::vector<std::chrono::steady_clock::time_point> looked;
  // The clock moves in the loop header, so it also advances when a held-back try is skipped;
  // otherwise the first wait would never end.
  for (int ms = 0; ms < 10000; ++ms, now += 1ms) {
    if (w.WaitFor("10.0.0.9").count() > 0) continue;
    looked.push_back(now);
    w.Wrong("10.0.0.9");
  }
  ASSERT_GE(looked.size(), 4u);
  // The first three cost nothing; after them, at most ten in any second.
  for (std::size_t i = 3; i < looked.size(); ++i) {
    std::size_t inSecond = 0;
    // Counts the tries in the second that starts at try i. From the fourth try, at 3 ms, these are
    // 3, 103, 303 and 703 ms.
    for (std::size_t j = i; j < looked.size() && looked[j] - looked[i] < 1s; ++j) ++inSecond;
    EXPECT_LE(inSecond, 10u) << "from try " << i;
  }
  // Tries are looked at after 0, 1, 2, 3, 103, 303, 703, 1503, 3103 and 6303 ms, ten in all; the
  // next would come at 12703 ms, past the end.
  EXPECT_LE(looked.size(), 3u + 8u);  // the waits double from 100 ms
  // One line for the burst, naming the peer.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "4 wrong tokens from 10.0.0.9 at the console: each further try waits, from 100ms up to 30s");
  // Another peer is not held back.
  EXPECT_EQ(w.WaitFor("10.0.0.8"), 0ms);
}

// With one free try, the waits run 100, 200, 400 and again 400 ms, where doubling would give 800.
// A right token then clears the count even though the last wait has not run out.
TEST(WrongTokens, ARightTokenOrAQuietMinuteEndsTheCount) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  int logged = 0;
  WrongTokens w({.free = 1,
                 .first = 100ms,
                 .most = 400ms,
                 .forget = 60000ms,
                 .now = [&] { return now; },
                 .log = [&](std::string_view) { ++logged; }});
  w.Wrong("p");
  EXPECT_EQ(w.WaitFor("p"), 0ms);
  w.Wrong("p");
  EXPECT_EQ(w.WaitFor("p"), 100ms);
  now += 100ms;
  w.Wrong("p");
  EXPECT_EQ(w.WaitFor("p"), 200ms);
  now += 200ms;
  w.Wrong("p");
  now += 400ms;
  w.Wrong("p");
  EXPECT_EQ(w.WaitFor("p"), 400ms);  // no longer than the most
  w.Right("p");
  EXPECT_EQ(w.WaitFor("p"), 0ms);
  w.Wrong("p");
  EXPECT_EQ(w.WaitFor("p"), 0ms);  // free again
  w.Wrong("p");
  // 61 s is past both the 100 ms wait and the 60 s of quiet, so the next call drops the entry.
  now += 61s;
  EXPECT_EQ(w.WaitFor("p"), 0ms);
  w.Wrong("p");
  // This is what proves the forgetting: had the count been kept, this wrong try would have brought
  // a 200 ms wait.
  EXPECT_EQ(w.WaitFor("p"), 0ms);  // forgotten: free again
  EXPECT_EQ(logged, 2);            // one line per burst
}

TEST(GuardedServer, AHeaderBlockIsWholePartialOrTooLarge) {
  // The caps are small enough to trip one at a time. Four short headers take only 40 bytes, so the
  // count alone refuses them, while two headers making 78 bytes are refused by size although the
  // block is complete. Three headers pass, so the request line is not counted as one.
  Guard g{.mostPerPeer = 8, .mostHeaders = 3, .mostHeaderBytes = 64, .headerWait = 1000ms};
  using B = GuardedServer::Block;
  struct Case {
    std::string bytes;
    B block;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", B::Whole},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\nbody after it", B::Whole},
      {"GET / HTTP/1.1\nHost: a\n\n", B::Whole},
      {"GET / HTTP/1.1\r\nHost: a\r\n", B::Partial},
      {"GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n", B::Whole},
      {"GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n", B::TooLarge},
      {"GET / HTTP/1.1\r\nA: " + std::string(60, 'x'), B::TooLarge},
      {"GET / HTTP/1.1\r\nA: " + std::string(40, 'x') + "\r\nB: " + std::string(10, 'y') + "\r\n\r\n", B::TooLarge},
      {"", B::Partial},
  };
  for (const auto& c : cases) EXPECT_EQ(GuardedServer::Look(c.bytes, g), c.block) << c.bytes;
}

}  // namespace
}  // namespace orvel::console

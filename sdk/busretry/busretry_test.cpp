// The retry of undelivered requests, stepped through with a fake clock.
#include "sdk/busretry/busretry.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace orvel::busretry {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Time moves only when the retry sleeps or a try takes time.
class FakeClock final : public Clock {
 public:
  Instant Now() override { return now; }
  // Returns at once and moves the clock by the wait, so half a minute of retries takes no real
  // time.
  void Sleep(nanoseconds d) override {
    sleeps.push_back(d);
    now += d;
  }
  Instant origin = Instant{} + 1000h;
  Instant now = origin;
  std::vector<nanoseconds> sleeps;
};

const std::string kNoResponders = "nats: no responders available for request";

// A request whose tries answer from a script (the last entry repeats) and
// that notes when each try began.
struct ScriptedRequest {
  // Keeps a reference to the clock, which must outlive the request.
  ScriptedRequest(FakeClock& clock, std::vector<Outcome> script, nanoseconds tryTakes = 0ns)
      : clock(clock), script(std::move(script)), tryTakes(tryTakes) {}

  FakeClock& clock;
  std::vector<Outcome> script;
  nanoseconds tryTakes;
  std::vector<nanoseconds> triedAt;

  // The returned function holds a pointer to this request, so the request must stay alive and in
  // place while Do runs.
  Try asTry() {
    return [this] {
      triedAt.push_back(clock.Now() - clock.origin);
      // The start was noted just above, so the size is already this try's number. With two
      // entries, try 1 reads index 0, and try 2 and all later ones read index 1.
      Outcome out = script[std::min(triedAt.size(), script.size()) - 1];
      // Moved after the start is noted, so triedAt holds when a try began and Do sees the time it
      // took.
      clock.now += tryTakes;
      return out;
    };
  }
};

struct DoTest : ::testing::Test {
  FakeClock clock;
  std::vector<std::string> logged;
  // Points at the fixture's own clock and log, so a test that needs a fresh clock for its cases
  // builds its own Options.
  Options options{&clock, [this](std::string_view line) { logged.emplace_back(line); }};
};

TEST_F(DoTest, GivesUpAfterTwelveTriesOnTheFixedSchedule) {
  const Error last = Error::New(kNoResponders);
  // Both errors have the same text but are separate failures, so the checks on cause() and raw
  // show that the last outcome is kept, not the first.
  ScriptedRequest req{clock, {{"first", Error::New(kNoResponders)}, {"last", last}}};
  Outcome got = Do("the state s, get k", req.asTry(), options);

  const std::vector<nanoseconds> want = {0ms,     250ms,   750ms,   1750ms,  3750ms,  7750ms,
                                         11750ms, 15750ms, 19750ms, 23750ms, 27750ms, 31750ms};
  EXPECT_EQ(req.triedAt, want);
  // Eleven sleeps lie between twelve tries: 0.25 + 0.5 + 1 + 2 s make 3.75 s, and seven more of 4
  // s end at 31.75 s, the first check at or past kBound.
  EXPECT_EQ(clock.sleeps, (std::vector<nanoseconds>{250ms, 500ms, 1s, 2s, 4s, 4s, 4s, 4s, 4s, 4s, 4s}));
  const std::string text =
      "the state s, get k: the bus answered nothing for 32s, asked again until then (a user-list "
      "reload drops the account's imports for a few seconds; this was longer): " +
      kNoResponders;
  EXPECT_EQ(got.err.text(), text);
  EXPECT_EQ(got.err.cause(), last);
  EXPECT_TRUE(is(got.err, last));
  EXPECT_EQ(got.raw, "last");
  EXPECT_EQ(logged, std::vector<std::string>{"[orvel-sdk] " + text + "\n"});
}

TEST_F(DoTest, TimePassedCountsSlowTriesAndIsRoundedToWholeSeconds) {
  struct Case {
    // Time counts from the end of the first try. With 10 s tries the later ones end at 10.25,
    // 20.75 and 31.75 s, so the fourth is the last and the message says 32s.
    nanoseconds tryTakes;
    std::size_t tries;
    std::string passed;
  };
  // With 29.75 s tries the check after the second finds exactly kBound passed;
  // with 29.6 s tries the check after the third finds 59.95 s.
  const Case cases[] = {{0ns, 12, "32s"}, {10s, 4, "32s"}, {29750ms, 2, "30s"}, {29600ms, 3, "1m0s"}};
  for (const Case& c : cases) {
    FakeClock fresh;
    std::vector<std::string> lines;
    ScriptedRequest req{fresh, {{"", Error::New("No Responders")}}, c.tryTakes};
    // The name's trailing space must come through in the message, which shows that Do prints the
    // name as given.
    Outcome got = Do("the state s, keys ", req.asTry(),
                     Options{&fresh, [&](std::string_view l) { lines.emplace_back(l); }});
    EXPECT_EQ(req.triedAt.size(), c.tries) << c.passed;
    EXPECT_TRUE(
        got.err.text().starts_with("the state s, keys : the bus answered nothing for " + c.passed + ", asked again"))
        << got.err.text();
    EXPECT_EQ(lines.size(), 1u);
  }
}

TEST_F(DoTest, ReturnsAnOutcomeThatIsNotUndeliveredAtOnce) {
  const Outcome cases[] = {
      {"{\"revision\":7}", Error()},
      {"", Error::New("the runtime did not answer orvel/state.get in 30s")},
      {"", Error::New("nats: permission denied")},
      {"", Error::New("wrong last sequence: 4")},
  };
  for (const Outcome& c : cases) {
    ScriptedRequest req{clock, {c}};
    Outcome got = Do("the state s, get k", req.asTry(), options);
    EXPECT_EQ(req.triedAt.size(), 1u) << c.err.text();
    EXPECT_EQ(got.raw, c.raw);
    EXPECT_EQ(got.err, c.err);  // the same error, not a copy of its text
  }
  // The clock and the log are shared by all the cases, so these two checks after the loop cover
  // every one of them.
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_TRUE(logged.empty());
}

TEST_F(DoTest, StopsAtTheFirstTryThatIsNotUndelivered) {
  const Error refused = Error::New("nats: permission denied");
  struct Case {
    std::vector<Outcome> script;
    std::vector<nanoseconds> triedAt;
    // The success case expects no error, the refused case the very error scripted: an outcome that
    // ends the retries comes back without the giving-up text.
    Outcome want;
  };
  const Case cases[] = {
      {{{"", Error::New("No Responders")}, {"", Error::New("JetStream not enabled")}, {"ok", {}}},
       {0ms, 250ms, 750ms},
       {"ok", {}}},
      {{{"", Error::New(kNoResponders)}, {"", refused}}, {0ms, 250ms}, {"", refused}},
  };
  for (const Case& c : cases) {
    // A new clock for each case keeps its sleeps and times apart, while the fixture's log is
    // shared so that one check at the end covers both.
    FakeClock fresh;
    ScriptedRequest req{fresh, c.script};
    Outcome got = Do("the state s, update k", req.asTry(), Options{&fresh, options.log});
    EXPECT_EQ(req.triedAt, c.triedAt);
    EXPECT_EQ(got.raw, c.want.raw);
    EXPECT_EQ(got.err, c.want.err);
  }
  EXPECT_TRUE(logged.empty());
}

TEST_F(DoTest, DefaultLogIsStandardError) {
  // The single entry repeats, so the request stays undelivered until Do gives up and has something
  // to log.
  ScriptedRequest req{clock, {{"", Error::New(kNoResponders)}}};
  ::testing::internal::CaptureStderr();
  // Naming the clock alone leaves log at its default, StderrLog.
  Outcome got = Do("the state s, delete k", req.asTry(), Options{&clock});
  std::string err = ::testing::internal::GetCapturedStderr();
  // Comparing the whole capture also shows that the retries before giving up wrote nothing.
  EXPECT_EQ(err, "[orvel-sdk] " + got.err.text() + "\n");
}

TEST(Undelivered, MatchesTheBusTextsInAnyLetterCase) {
  struct Case {
    Error err;
    bool want;
  };
  const Case cases[] = {
      {Error(), false},
      {Error::New(kNoResponders), true},
      {Error::New("No Responders"), true},
      {Error::New("NO RESPONDERS AVAILABLE"), true},
      {Error::New("nats: JetStream not enabled for account"), true},
      {Error::New("jetstream not enabled"), true},
      {Error::New("no responder"), false},
      {Error::New("the runtime did not answer orvel/state.get in 30s"), false},
      {Error::New("before Serve: a bundle reaches the bus through the runtime that launched it"), false},
      // The text counts, wherever the error sits in a chain.
      {Error::WrapWithText("ask: no responders", Error::New("x")), true},
  };
  for (const Case& c : cases) EXPECT_EQ(Undelivered(c.err), c.want) << c.err.text();
}

TEST(SteadyClock, SleepsAtLeastTheWait) {
  Clock& clock = SteadyClock();
  Clock::Instant before = clock.Now();
  // This waits in real time, so it is kept short. The check sets a lower bound alone, since a
  // sleep may last longer than asked on a busy machine.
  clock.Sleep(2ms);
  EXPECT_GE(clock.Now() - before, 2ms);
}

}  // namespace
}  // namespace orvel::busretry

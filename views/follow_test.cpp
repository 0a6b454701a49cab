/*
 * Drives a Follower through its ask loop, paging, replay and live events on one thread, with a
 * test clock in place of real time. The fixture wires the follower's callbacks to logs, and tests
 * set the `owner` function to decide what a page answers or when it fails. Because Ask runs on the
 * test's own thread, an owner can call Apply or Again from inside an ask, which is how events and
 * requests that arrive during a loop are staged. The tests then compare the logs, the standing and
 * the picture.
 */
#include "views/follow.h"

#include <gtest/gtest.h>

#include "sdk/base/testing/ok.h"
#include "views/test_clock.h"

namespace orvel::views {
namespace {

using namespace std::chrono_literals;
using testing::At;
using testing::TestClock;
using Picture = std::map<std::string, json::Raw>;

const Instant kStart = At("2026-01-05T10:00:00Z");
// Page and Put both default to this, so answers and events belong to one creation unless a test
// passes another, which Apply reports as a gap.
const Instant kCreated = At("2026-01-01T00:00:00Z");

Answer Page(std::uint64_t revision, Picture values, std::string next = "", Instant created = kCreated) {
  Answer a;
  a.V = 1;
  a.Owner = "o";
  a.State = "wants";
  a.Revision = revision;
  a.Created = created;
  a.Values = std::move(values);
  a.Next = std::move(next);
  return a;
}

Event Put(std::uint64_t revision, std::string key, json::Raw value, Instant created = kCreated) {
  // Positional, in the order version, owner, state, key, revision, created, deleted, value, gap;
  // the last flag marks a change too large to carry.
  return Event{1, "o", "wants", std::move(key), revision, created, false, std::move(value), false};
}

Event Del(std::uint64_t revision, std::string key) {
  return Event{1, "o", "wants", std::move(key), revision, kCreated, true, "", false};
}

// A follower of o's wants whose owner is the test's `owner` function. Every
// callback reads the follower back, so a lock held across a callback shows
// as a dead lock.
class FollowerTest : public ::testing::Test {
 protected:
  // `owner` is looked up at each ask, so a test may replace it after this constructor has run,
  // even between two loops. f_.Wait and f_.Bound stay zero here, which selects the defaults of 5
  // seconds and 2 minutes.
  FollowerTest() {
    f_.Owner = "o";
    f_.Tool = "o.first_view";
    f_.State = "wants";
    f_.Now = [this] { return clock.Now(); };
    f_.Pause = [this](const Context& ctx, Duration d) { return clock.Pause(ctx, d); };
    f_.Ask = [this](const Context&, const std::string& after) -> Result<Answer> {
      // Logged for each page, not for each ask: one ask of two pages adds two cursors and two
      // times here but raises Status.Asks by one.
      cursors_.push_back(after);
      asks_.push_back(clock.Since());
      return owner(after);
    };
    f_.Raise = [this](const Status& s) {
      (void)f_.Status();
      raised_.push_back(s);
      raisedAt_.push_back(clock.Since());
    };
    f_.Clear = [this](const Status& s) {
      (void)f_.Values();
      cleared_.push_back(s);
    };
    f_.Changed = [this](const std::string& key, const json::Raw& value, bool deleted) {
      (void)f_.Status();
      // An entry reads "a=1" for a value and "a deleted" for a key that went, so one list shows
      // the order of both kinds of change.
      changes_.push_back(deleted ? key + " deleted" : key + "=" + value);
    };
    f_.Logf = [this](std::string_view line) {
      (void)f_.Status();
      lines_.emplace_back(line);
    };
  }

  // Answers the first view with `values` at `revision`, once.
  void AnswerWith(std::uint64_t revision, Picture values) {
    owner = [=](const std::string&) -> Result<Answer> { return Page(revision, values); };
    ASSERT_OK(f_.Start(Context::Background()));
    // Only the logs start afresh: the follower keeps its count, so Status.Asks is already 1 when
    // the test's own part begins.
    changes_.clear();
    cursors_.clear();
    asks_.clear();
  }

  TestClock clock{kStart};
  Follower f_;
  std::function<Result<Answer>(const std::string& after)> owner;
  std::vector<std::string> cursors_;
  std::vector<Duration> asks_;
  std::vector<Status> raised_, cleared_;
  std::vector<Duration> raisedAt_;
  std::vector<std::string> changes_;
  std::vector<std::string> lines_;
};

TEST_F(FollowerTest, AnOwnerThatAnswersAtOnce) {
  EXPECT_FALSE(f_.Ready().Raised());
  Status before = f_.Status();
  EXPECT_EQ(before.Owner, "o");
  EXPECT_EQ(before.Tool, "o.first_view");
  EXPECT_EQ(before.State, "wants");
  EXPECT_EQ(before.Asks, 0);

  owner = [](const std::string&) -> Result<Answer> { return Page(10, {{"a", "1"}, {"b", R"({"x": 2})"}}); };
  EXPECT_OK(f_.Start(Context::Background()));
  Status s = f_.Status();
  EXPECT_EQ(s.Asks, 1);
  EXPECT_EQ(s.ByHand, 0);
  EXPECT_FALSE(s.Raised);
  EXPECT_EQ(s.Why, "start");
  EXPECT_EQ(s.Revision, 10u);
  EXPECT_EQ(s.Created, kCreated);
  EXPECT_EQ(s.Keys, 2);
  EXPECT_EQ(s.Asked, kStart);
  EXPECT_EQ(s.Answered, kStart);
  EXPECT_EQ(s.Error, "");
  EXPECT_TRUE(f_.Ready().Raised());
  EXPECT_EQ(f_.Values(), (Picture{{"a", "1"}, {"b", R"({"x": 2})"}}));
  EXPECT_EQ(changes_, (std::vector<std::string>{"a=1", R"(b={"x": 2})"}));
  EXPECT_TRUE(raised_.empty());
  EXPECT_TRUE(cleared_.empty());
  EXPECT_TRUE(lines_.empty());
}

TEST_F(FollowerTest, ASilentOwnerIsAskedOnTheDoublingScheduleAndRaisedOncePastTheBound) {
  f_.Wait = 5s;
  f_.Bound = 2min;
  owner = [this](const std::string&) -> Result<Answer> {
    // Pauses double up to 40 s and are then held at 60, not 80. Asks at 0, 5, 15, 35, 75, 135, 195
    // and 255 s fail, which makes eight pauses and eight lines, and the ninth at 315 s answers.
    if (clock.Since() < 315s) return Fail(Error::New("no responders"));
    return Page(3, {{"k", "1"}});
  };
  EXPECT_OK(f_.Start(Context::Background()));

  EXPECT_EQ(asks_, (std::vector<Duration>{0s, 5s, 15s, 35s, 75s, 135s, 195s, 255s, 315s}));
  EXPECT_EQ(clock.pauses(), (std::vector<Duration>{5s, 10s, 20s, 40s, 60s, 60s, 60s, 60s}));
  // Raised on the failure of the ask at 135 s, the first at or past 2 minutes.
  ASSERT_EQ(raised_.size(), 1u);
  // The failure at 75 s is still 45 s short of the bound, and the failures after 135 s find Raised
  // already set, so Raise runs once.
  EXPECT_EQ(raisedAt_[0], 135s);
  EXPECT_TRUE(raised_[0].Raised);
  EXPECT_EQ(raised_[0].Error, "no responders");
  EXPECT_EQ(raised_[0].Asks, 6);
  EXPECT_EQ(raised_[0].Asked, kStart + 135s);
  ASSERT_EQ(cleared_.size(), 1u);
  EXPECT_FALSE(cleared_[0].Raised);
  EXPECT_EQ(cleared_[0].Error, "");
  EXPECT_EQ(cleared_[0].Answered, kStart + 315s);
  EXPECT_EQ(cleared_[0].Keys, 1);

  ASSERT_EQ(lines_.size(), 8u);
  EXPECT_EQ(lines_[0], "the first view o.first_view of o's wants is not answered (no responders): asked again in 5s");
  EXPECT_EQ(lines_[4], "the first view o.first_view of o's wants is not answered (no responders): asked again in 1m0s");
  EXPECT_EQ(lines_[7], "the first view o.first_view of o's wants is not answered (no responders): asked again in 1m0s");
  Status s = f_.Status();
  EXPECT_FALSE(s.Raised);
  EXPECT_EQ(s.Error, "");
  EXPECT_EQ(s.Asks, 9);
}

TEST_F(FollowerTest, DefaultsAreAFiveSecondPauseAndATwoMinuteBound) {
  owner = [this](const std::string&) -> Result<Answer> {
    if (clock.Since() < 135s) return Fail(Error::New("down"));
    return Page(1, {});
  };
  EXPECT_OK(f_.Start(Context::Background()));
  EXPECT_EQ(asks_, (std::vector<Duration>{0s, 5s, 15s, 35s, 75s, 135s}));
  // The ask at 135 s answered: past the bound, but no failure came after it.
  EXPECT_TRUE(raised_.empty());
  EXPECT_TRUE(cleared_.empty());
}

TEST_F(FollowerTest, TheBoundCountsFromTheLoopsStartNotFromTheLastAnswer) {
  AnswerWith(10, {{"a", "1"}});
  (void)clock.Pause(Context::Background(), 1h);  // answered long ago
  int failures = 0;
  owner = [&](const std::string&) -> Result<Answer> {
    if (++failures <= 4) return Fail(Error::New("down"));  // fails for 5+10+20+40 = 75 s
    return Page(11, {{"a", "2"}});
  };
  EXPECT_OK(f_.Again(Context::Background(), "the operator asked"));
  // Counted from the answer an hour ago, the first failure would already be past the bound;
  // counted from the loop's start, the last failure is at 35 s and the answer comes at 75 s.
  EXPECT_TRUE(raised_.empty());
  Status s = f_.Status();
  EXPECT_EQ(s.Why, "by hand: the operator asked");
  EXPECT_EQ(s.ByHand, 1);
  EXPECT_EQ(s.Revision, 11u);
}

TEST_F(FollowerTest, AnEndedContextEndsTheLoopWithItsError) {
  owner = [](const std::string&) -> Result<Answer> { return Fail(Error::New("down")); };
  clock.OnPause([this](const Context& ctx) {
    // Cancels on the third pause, after three failed asks. What Pause returns is thrown away; the
    // loop ends because it looks at ctx.Err after each pause.
    if (clock.pauses().size() == 3) ctx.Cancel();
  });
  Context ctx = Context::Cancellable();
  Error err = f_.Start(ctx);
  EXPECT_TRUE(is(err, ErrCanceled));
  EXPECT_EQ(err.text(), "context canceled");
  EXPECT_EQ(asks_.size(), 3u);
  EXPECT_FALSE(f_.Ready().Raised());
  EXPECT_EQ(f_.Status().Error, "down");

  // The loop is over: a new one runs.
  clock.OnPause(nullptr);
  owner = [](const std::string&) -> Result<Answer> { return Page(1, {}); };
  // Had the ended loop left its running mark set, Again would return success without asking, and
  // Ready would stay lowered.
  EXPECT_OK(f_.Again(Context::Background(), "retry"));
  EXPECT_TRUE(f_.Ready().Raised());
  EXPECT_EQ(f_.Status().ByHand, 1);
}

TEST_F(FollowerTest, PagesAreAskedUntilNextIsEmptyOrRepeatsTheCursor) {
  struct Case {
    const char* name;
    std::map<std::string, Answer> pages;
    std::vector<std::string> cursors;
    Picture picture;
  } cases[] = {
      {"three pages",
       {{"", Page(10, {{"a", "1"}, {"b", "1"}}, "p2")},
        // A later page's revision and creation are not the picture's.
        {"p2", Page(11, {{"b", "2"}, {"c", "3"}}, "p3", At("2026-02-01T00:00:00Z"))},
        {"p3", Page(12, {{"d", "4"}})}},
       {"", "p2", "p3"},
       {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}},
      {"a repeated cursor",
       {{"", Page(10, {{"a", "1"}}, "p2")}, {"p2", Page(10, {{"b", "2"}}, "p2")}},
       {"", "p2"},
       {{"a", "1"}, {"b", "2"}}},
      // Cursors that come back to an earlier page end the paging too.
      {"cursors in a circle",
       {{"", Page(10, {{"a", "1"}}, "p2")}, {"p2", Page(10, {{"b", "2"}}, "p3")}, {"p3", Page(10, {{"c", "3"}}, "p2")}},
       {"", "p2", "p3"},
       {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
  };
  for (auto& c : cases) {
    Follower g;
    std::vector<std::string> seen;
    g.Now = [this] { return clock.Now(); };
    g.Ask = [&](const Context&, const std::string& after) -> Result<Answer> {
      seen.push_back(after);
      return c.pages.at(after);
    };
    EXPECT_OK(g.Start(Context::Background())) << c.name;
    // In the circle "p3" names "p2" again, which is already used, so the values of "p3" are still
    // taken and the paging ends there.
    EXPECT_EQ(seen, c.cursors) << c.name;
    EXPECT_EQ(g.Values(), c.picture) << c.name;
    Status s = g.Status();
    // The pages of one ask count as one, and revision and creation are those of the first page, so
    // later events are replayed from there.
    EXPECT_EQ(s.Asks, 1) << c.name;
    EXPECT_EQ(s.Revision, 10u) << c.name;
    EXPECT_EQ(s.Created, kCreated) << c.name;
  }
}

TEST_F(FollowerTest, AFailingSecondPageChangesNothing) {
  AnswerWith(10, {{"a", "1"}});
  owner = [](const std::string& after) -> Result<Answer> {
    if (after.empty()) return Page(20, {{"a", "2"}, {"b", "2"}}, "p2");
    return Fail(Error::New("page p2 is gone"));
  };
  clock.OnPause([](const Context& ctx) { ctx.Cancel(); });
  Error err = f_.Again(Context::Cancellable(), "doubt");
  EXPECT_TRUE(is(err, ErrCanceled));
  EXPECT_EQ(cursors_, (std::vector<std::string>{"", "p2"}));
  // The first page's a=2 and b=2 were gathered apart from the picture and dropped when the second
  // page failed, so a=1 and revision 10 still belong together.
  EXPECT_EQ(f_.Values(), (Picture{{"a", "1"}}));
  Status s = f_.Status();
  EXPECT_EQ(s.Revision, 10u);
  EXPECT_EQ(s.Error, "page p2 is gone");
  EXPECT_EQ(s.Asks, 2);
  EXPECT_TRUE(changes_.empty());
}

TEST_F(FollowerTest, EventsApplyInRevisionOrderAndGapsChangeNothing) {
  AnswerWith(10, {{"a", "1"}, {"b", "1"}});
  struct Step {
    Event event;
    bool gap;
    std::string why;
    std::uint64_t revision;  // the picture's after the step
  } steps[] = {
      {Put(11, "c", "3"), false, "", 11},
      {Del(12, "a"), false, "", 12},
      {Put(10, "z", "0"), false, "", 12},  // stale
      {Put(12, "z", "0"), false, "", 12},  // stale
      {Put(14, "z", "0"), true, "o's wants at revision 14, the picture holds 12: 2 changes missed", 12},
      {Put(13, "z", "0", At("2026-02-01T00:00:00.75Z")), true,
       "o's wants was made again (or not marked when the first view was answered): created 2026-02-01T00:00:00Z, "
       "held 2026-01-01T00:00:00Z",
       12},
      // Another creation instant is a gap whatever the revision.
      {Put(3, "z", "0", At("2026-02-01T00:00:00Z")), true,
       "o's wants was made again (or not marked when the first view was answered): created 2026-02-01T00:00:00Z, "
       "held 2026-01-01T00:00:00Z",
       12},
      {Event{1, "o", "wants", "big", 13, kCreated, false, "", true}, true,
       "o's wants.big at revision 13 was too large to carry", 12},
      {Put(13, "b", R"({"n": 2})"), false, "", 13},
  };
  // The steps share one follower, so each starts from the revision the last one left. The gaps
  // leave it at 12, which is why 13 can still be applied at the end. Creation is compared before
  // revision, so revision 3 of another creation is a gap and not stale. The missed changes count
  // the event itself: 14 - 12 = 2.
  for (const auto& step : steps) {
    auto [gap, why] = f_.Apply(step.event);
    EXPECT_EQ(gap, step.gap) << step.event.Revision;
    EXPECT_EQ(why, step.why) << step.event.Revision;
    EXPECT_EQ(f_.Status().Revision, step.revision) << step.event.Revision;
  }
  EXPECT_EQ(f_.Values(), (Picture{{"b", R"({"n": 2})"}, {"c", "3"}}));
  EXPECT_EQ(changes_, (std::vector<std::string>{"c=3", "a deleted", R"(b={"n": 2})"}));
  EXPECT_EQ(f_.Status().Asks, 1);  // gaps are the caller's to ask about
}

TEST_F(FollowerTest, AnEventBeforeTheFirstAnswerAndOutsideAnAskIsDropped) {
  // With no ask running and no answer yet, Apply neither keeps nor applies the event. Revision 11
  // would follow the answer at 10 exactly, so had it been kept it would show in the picture.
  auto [gap, why] = f_.Apply(Put(11, "early", "1"));
  EXPECT_FALSE(gap);
  EXPECT_EQ(why, "");
  EXPECT_TRUE(f_.Values().empty());
  EXPECT_TRUE(changes_.empty());
  AnswerWith(10, {{"a", "1"}});
  EXPECT_EQ(f_.Values(), (Picture{{"a", "1"}}));
  EXPECT_EQ(f_.Status().Revision, 10u);
}

TEST_F(FollowerTest, EventsHeardDuringTheAskAreReplayedInRevisionOrder) {
  owner = [this](const std::string&) -> Result<Answer> {
    // Heard while the owner's answer is on its way, in a muddled order.
    for (const Event& e : {Put(12, "b", "12"), Put(11, "a", "11"), Put(10, "old", "10"), Put(14, "late", "14"),
                           Put(13, "other", "13", At("2026-02-01T00:00:00Z"))}) {
      // Apply can run inside Ask since the follower holds no lock there; each event is put aside
      // for the replay.
      auto [gap, why] = f_.Apply(e);
      EXPECT_FALSE(gap) << why;  // not ready yet: nothing to compare with
    }
    return Page(10, {{"a", "10"}});
  };
  EXPECT_OK(f_.Start(Context::Background()));
  // 11 and 12 follow the answer; 13 is of another creation, so 14 follows a
  // missing revision and is passed over too.
  EXPECT_EQ(f_.Values(), (Picture{{"a", "11"}, {"b", "12"}}));
  EXPECT_EQ(f_.Status().Revision, 12u);
  // Changes are told from the finished picture against the old one, so a=10, replaced by the
  // replay, is not told.
  EXPECT_EQ(changes_, (std::vector<std::string>{"a=11", "b=12"}));
  // The next live event shows the gap.
  auto [gap, why] = f_.Apply(Put(15, "c", "15"));
  EXPECT_TRUE(gap);
  EXPECT_EQ(why, "o's wants at revision 15, the picture holds 12: 3 changes missed");
}

TEST_F(FollowerTest, AnAnswerOlderThanAnEventHeardMeanwhileKeepsTheEvent) {
  AnswerWith(10, {{"a", "1"}, {"gone", "1"}});
  owner = [this](const std::string&) -> Result<Answer> {
    // The follower is answered and asking again, so the event is applied live and also kept for
    // the replay over the answer at 10.
    auto [gap, why] = f_.Apply(Put(11, "x", "11"));  // applied to the old picture at once
    EXPECT_FALSE(gap) << why;
    EXPECT_EQ(f_.Values().count("x"), 1u);
    return Page(10, {{"a", "2"}});  // taken before the change
  };
  EXPECT_OK(f_.Again(Context::Background(), "doubt"));
  // The replay puts x back over the answer, which lacks it. The old picture already had x=11, so
  // comparing the two tells only a and gone.
  EXPECT_EQ(f_.Values(), (Picture{{"a", "2"}, {"x", "11"}}));
  EXPECT_EQ(f_.Status().Revision, 11u);
  // x was told once, live; the answer told what it changed.
  EXPECT_EQ(changes_, (std::vector<std::string>{"x=11", "a=2", "gone deleted"}));
}

TEST_F(FollowerTest, AgainWhileALoopRunsReturnsAtOnceAndCountsNothing) {
  int asked = 0;
  owner = [&](const std::string&) -> Result<Answer> {
    ++asked;
    // The running mark is found set before the reason and the count are touched, so this returns
    // success with no second ask. Were it to start a loop, it would call this owner again without
    // end.
    EXPECT_OK(f_.Again(Context::Background(), "impatient"));
    return Page(1, {});
  };
  EXPECT_OK(f_.Start(Context::Background()));
  EXPECT_EQ(asked, 1);
  Status s = f_.Status();
  EXPECT_EQ(s.ByHand, 0);
  EXPECT_EQ(s.Why, "start");
  EXPECT_EQ(s.Asks, 1);
}

TEST_F(FollowerTest, ValuesIsACopy) {
  AnswerWith(10, {{"a", "1"}});
  auto copy = f_.Values();
  copy["a"] = "changed";
  copy["b"] = "new";
  EXPECT_EQ(f_.Values(), (Picture{{"a", "1"}}));
  EXPECT_EQ(f_.Status().Keys, 1);
}

TEST_F(FollowerTest, AnAnswerWithoutValuesIsAnEmptyPicture) {
  owner = [](const std::string&) -> Result<Answer> { return DecodeAnswer(R"({"v":1,"revision":5})"); };
  EXPECT_OK(f_.Start(Context::Background()));
  // Readiness comes from having an answer, not from having keys.
  EXPECT_TRUE(f_.Ready().Raised());
  EXPECT_TRUE(f_.Values().empty());
  EXPECT_EQ(f_.Status().Revision, 5u);
  EXPECT_EQ(f_.Status().Keys, 0);
}

TEST_F(FollowerTest, APageThatDoesNotDecodeIsAFailedAsk) {
  int calls = 0;
  owner = [&](const std::string&) -> Result<Answer> {
    // A decode error takes the same way as a silent owner: logged, paused for the default 5
    // seconds and asked again, which makes two asks.
    if (++calls == 1) return DecodeAnswer(R"({"v":2})");
    return Page(4, {});
  };
  EXPECT_OK(f_.Start(Context::Background()));
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0],
            "the first view o.first_view of o's wants is not answered (views: unknown value version: this reader "
            "reads 1): asked again in 5s");
  EXPECT_EQ(f_.Status().Asks, 2);
}

}  // namespace
}  // namespace orvel::views

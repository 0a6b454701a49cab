// The follower under real threads: an owner changing its state and
// publishing each change in order, asks by hand racing with those events,
// and readers of the standing meanwhile. Run under ThreadSanitizer too.
#include "sdk/base/testing/ok.h"
#include "views/follow.h"

#include <atomic>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

namespace orvel::views {
namespace {

using namespace std::chrono_literals;
using Picture = std::map<std::string, json::Raw>;

// An owner whose state changes under its own lock; the first view reads it
// in two pages.
class Owner {
 public:
  // Changes one key and answers the event that tells it.
  Event Change(int i) {
    std::lock_guard lock(mu_);
    Event e;
    e.V = 1;
    e.Owner = "o";
    e.State = "wants";
    e.Key = "k" + std::to_string(i % 7);
    e.Revision = ++revision_;
    e.Deleted = i % 5 == 0;
    if (e.Deleted) {
      values_.erase(e.Key);
    } else {
      e.Value = std::to_string(i);
      values_[e.Key] = e.Value;
    }
    return e;
  }
  Result<Answer> Page(const std::string& after) {
    std::lock_guard lock(mu_);
    Answer a;
    a.V = 1;
    a.Revision = revision_;
    // A page reads the state as it is now: the second page may be newer
    // than the first, but only the first page's revision counts, and later
    // events replay over it.
    for (const auto& [k, v] : values_) {
      if ((after.empty() && k < "k4") || (!after.empty() && k >= "k4")) a.Values[k] = v;
    }
    if (after.empty()) a.Next = "k4";
    return a;
  }
  Picture Values() {
    std::lock_guard lock(mu_);
    return values_;
  }
  std::uint64_t Revision() {
    std::lock_guard lock(mu_);
    return revision_;
  }

 private:
  std::mutex mu_;
  std::uint64_t revision_ = 1;
  Picture values_;
};

TEST(FollowerThreads, EventsInOrderAndAsksByHandKeepThePictureWhole) {
  Owner owner;
  Follower f;
  f.Owner = "o";
  f.Tool = "o.first_view";
  f.State = "wants";
  f.Ask = [&](const Context&, const std::string& after) { return owner.Page(after); };
  std::atomic<int> changes{0};
  f.Changed = [&](const std::string&, const json::Raw&, bool) {
    ++changes;
    (void)f.Status();
  };
  ASSERT_OK(f.Start(Context::Background()));

  std::atomic<bool> done{false};
  std::atomic<int> gaps{0};
  std::latch go(3);
  std::thread publisher([&] {
    go.arrive_and_wait();
    // Until the asks by hand have had their share of the races too.
    for (int i = 1; i <= 3000 || (f.Status().ByHand < 200 && i < 1000000); ++i) {
      Event e = owner.Change(i);
      auto [gap, why] = f.Apply(e);
      if (gap) {
        ++gaps;
        ADD_FAILURE() << why;
      }
    }
    done = true;
  });
  std::thread asker([&] {
    go.arrive_and_wait();
    while (!done) EXPECT_OK(f.Again(Context::Background(), "doubt"));
  });
  std::thread looker([&] {
    go.arrive_and_wait();
    while (!done) {
      Status s = f.Status();
      EXPECT_LE(s.Revision, owner.Revision());
      (void)f.Values();
    }
  });
  publisher.join();
  asker.join();
  looker.join();

  // A pair of pages may read a state newer than the first page's revision:
  // the answer is still whole at its revision once the later events are
  // replayed over it.
  EXPECT_EQ(gaps.load(), 0);
  EXPECT_EQ(f.Status().Revision, owner.Revision());
  EXPECT_EQ(f.Values(), owner.Values());
  EXPECT_GE(f.Status().ByHand, 200);
  EXPECT_GT(changes.load(), 0);
}

TEST(FollowerThreads, CancellingTheContextEndsARealPause) {
  Follower f;
  f.Wait = 1h;
  f.Ask = [](const Context&, const std::string&) -> Result<Answer> { return Fail(Error::New("down")); };
  Context ctx = Context::Cancellable();
  auto began = std::chrono::steady_clock::now();
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(20ms);
    ctx.Cancel();
  });
  Error err = f.Start(ctx);
  canceller.join();
  EXPECT_TRUE(is(err, ErrCanceled));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
}

}  // namespace
}  // namespace orvel::views

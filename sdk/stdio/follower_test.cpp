// The follower's queue: every change in order while the handler keeps up,
// one waiting change a key once it is far behind.
#include "sdk/stdio/internal/follower.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace orvel::stdio {
namespace {

// A handler held at its first change until released, recording what it is
// handed as "op key value".
class HeldHandler {
 public:
  ChangeHandler handler() {
    return [this](const StateChange& c) {
      std::unique_lock lock(mu_);
      if (!entered_) {
        entered_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_; });
      }
      seen_.push_back(c.Op + " " + c.Key + " " + c.Value);
      return Error();
    };
  }
  void awaitEntered() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false, released_ = false;
  std::vector<std::string> seen_;
};

StateChange Change(std::string op, std::string key, int value) {
  StateChange c;
  c.Op = std::move(op);
  c.Key = std::move(key);
  c.Value.assign(std::to_string(value));
  return c;
}

// Runs `fill` while the handler holds its first change ("put first 0"),
// then hands everything over and returns what the handler saw after it.
std::vector<std::string> Followed(const std::function<void(Follower&)>& fill) {
  HeldHandler held;
  auto f = Follower::newFollower("the test's watch", held.handler());
  f->take(Change("put", "first", 0));
  held.awaitEntered();
  fill(*f);
  auto done = f->handled();
  held.release();
  done->Wait();
  f->stop();
  auto seen = held.seen();
  EXPECT_FALSE(seen.empty());
  if (!seen.empty()) seen.erase(seen.begin());
  return seen;
}

TEST(Follower, AHandlerThatKeepsUpIsHandedEveryChangeInOrder) {
  const int n = static_cast<int>(Follower::kCoalesceFrom) - 1;
  auto seen = Followed([&](Follower& f) {
    for (int i = 0; i < n; ++i) f.take(Change(i % 2 ? "delete" : "put", "k", i));
  });
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) EXPECT_EQ(seen[i], fmt::format("{} k {}", i % 2 ? "delete" : "put", i));
}

TEST(Follower, FarBehindAKeysWaitingChangeIsReplacedInItsPlaceByTheLatest) {
  const int fill = static_cast<int>(Follower::kCoalesceFrom);
  auto seen = Followed([&](Follower& f) {
    for (int i = 0; i < fill; ++i) f.take(Change("put", "filler-" + std::to_string(i), i));
    // Behind now: a, b, a, b, a -> a's first place holds its last change.
    f.take(Change("put", "a", 1));
    f.take(Change("put", "b", 2));
    f.take(Change("delete", "a", 3));
    f.take(Change("put", "b", 4));
    f.take(Change("put", "a", 5));
  });
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(fill) + 2);
  EXPECT_EQ(seen[fill], "put a 5");
  EXPECT_EQ(seen[fill + 1], "put b 4");
}

TEST(Follower, AnExpiryIsNeverReplacedAndNothingTakenAfterItGoesBeforeIt) {
  const int fill = static_cast<int>(Follower::kCoalesceFrom);
  auto seen = Followed([&](Follower& f) {
    for (int i = 0; i < fill; ++i) f.take(Change("put", "filler-" + std::to_string(i), i));
    f.take(Change("put", "a", 1));
    f.take(Change("expire", "a", 2));
    f.take(Change("expire", "a", 3));
    f.take(Change("put", "a", 4));
    f.take(Change("put", "a", 5));
  });
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(fill) + 4);
  EXPECT_EQ(seen[fill], "put a 1");
  EXPECT_EQ(seen[fill + 1], "expire a 2");
  EXPECT_EQ(seen[fill + 2], "expire a 3");
  EXPECT_EQ(seen[fill + 3], "put a 5");
}

TEST(Follower, AChangeHandedOverIsNotReplacedByOneTakenAfter) {
  // The held change of "first" is with the handler: a later one of its key
  // comes after it even when the queue is long.
  const int fill = static_cast<int>(Follower::kCoalesceFrom);
  auto seen = Followed([&](Follower& f) {
    for (int i = 0; i < fill; ++i) f.take(Change("put", "filler-" + std::to_string(i), i));
    f.take(Change("put", "first", 7));
  });
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(fill) + 1);
  EXPECT_EQ(seen.back(), "put first 7");
}

}  // namespace
}  // namespace orvel::stdio

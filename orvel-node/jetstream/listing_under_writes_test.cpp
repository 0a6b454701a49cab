// JetStreamStates listed and watched over and over from several threads
// while other connections keep writing the same bucket: every listing is
// whole (each key that stands all along, once, in order), every watch
// begins in order, and the process lives through it (a subscription ended
// while the connection's reading thread still hands it messages is freed
// under that thread, which the allocator or a sanitizer catches within
// seconds).
//
// Threads: the test's own writers, listers and watchers, and libnats'.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "orvel-node/jetstream/jetstream_states.h"
#include "orvel-node/jetstream/testing/nats_server.h"
#include "sdk/base/testing/ok.h"

namespace orvel::node::jetstream {
namespace {

using namespace std::chrono_literals;
using testing::NatsServer;
using Clock = std::chrono::steady_clock;

constexpr int kStanding = 100;       // keys written first and never deleted
constexpr auto kChurnFor = 8s;       // how long the listers and watchers go on
constexpr int kWriters = 2;          // each on a connection of its own
constexpr int kListers = 3;          // on one connection, as a runtime's requests are
constexpr int kWatchers = 2;

std::string standing(int i) { return fmt::format("k{:03}", i); }

std::vector<std::string> standingKeys() {
  std::vector<std::string> out;
  for (int i = 0; i < kStanding; ++i) out.push_back(standing(i));
  return out;
}

// What is asserted is what the answers say and that the process lives; how
// long one takes is a figure. Under a sanitizer, with the writers at full
// speed, an answer has been seen to wait some seconds on the server now and
// then, which a wait shorter than this would count as a failure.
constexpr std::chrono::milliseconds kReaderWait{15000};

std::unique_ptr<JetStreamStates> connect(const std::string& url,
                                         std::chrono::milliseconds wait = JetStreamOptions{}.RequestWait) {
  JetStreamOptions options;
  options.Url = url;
  options.RequestWait = wait;
  auto states = JetStreamStates::Connect(options);
  EXPECT_OK(states);
  return states ? std::move(*states) : nullptr;
}

class ListingUnderWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = NatsServer::NotInstalled(); !why.empty()) GTEST_SKIP() << why;
    auto started = NatsServer::Start();
    ASSERT_OK(started);
    server_ = std::move(*started);
    for (int i = 0; i < kWriters; ++i) {
      writers_.push_back(connect(server_->Url()));
      ASSERT_TRUE(writers_.back());
    }
    for (int i = 0; i < kStanding; ++i) ASSERT_OK(writers_[0]->Put(kState, standing(i), "0", std::nullopt));
    reader_ = connect(server_->Url(), kReaderWait);
    ASSERT_TRUE(reader_);
  }

  // Writers rewrite the standing keys and write and delete keys of their
  // own until told to stop.
  void startWriting() {
    for (int w = 0; w < kWriters; ++w) {
      writing_.emplace_back([this, w] {
        JetStreamStates& states = *writers_[w];
        for (int n = 0; !stop_; ++n) {
          std::string key = n % 3 == 0 ? fmt::format("w{}-{:04}", w, n % 1000) : standing(n % kStanding);
          auto rev = states.Put(kState, key, std::to_string(n), std::nullopt);
          ASSERT_OK(rev);
          if (n % 3 == 0 && n % 2 == 0) {
            ASSERT_OK(states.Delete(kState, key, std::nullopt));
          }
          ++writes_;
        }
      });
    }
  }
  void stopWriting() {
    stop_ = true;
    writing_.clear();
  }
  void TearDown() override { stopWriting(); }

  static constexpr const char* kState = "churn.listed";
  std::unique_ptr<NatsServer> server_;
  std::vector<std::unique_ptr<JetStreamStates>> writers_;
  std::unique_ptr<JetStreamStates> reader_;
  std::atomic<bool> stop_{false};
  std::atomic<long> writes_{0};
  std::vector<std::jthread> writing_;
};

TEST_F(ListingUnderWrites, EveryListingIsWholeAndSortedWhileOthersWrite) {
  startWriting();
  const auto until = Clock::now() + kChurnFor;
  std::atomic<long> listings{0}, unsorted{0}, doubled{0}, missing{0}, slowest{0};
  std::mutex failedMu;
  std::vector<std::string> failed;  // why listings failed
  {
    std::vector<std::jthread> listers;
    for (int i = 0; i < kListers; ++i) {
      listers.emplace_back([&] {
        const std::vector<std::string> owed = standingKeys();
        while (Clock::now() < until) {
          const auto asked = Clock::now();
          auto keys = reader_->Keys(kState);
          const long took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
          for (long was = slowest.load(); took > was && !slowest.compare_exchange_weak(was, took);) {
          }
          if (!keys) {
            std::lock_guard lock(failedMu);
            failed.push_back(keys.error().text());
            continue;
          }
          ++listings;
          if (!std::is_sorted(keys->begin(), keys->end())) ++unsorted;
          if (std::adjacent_find(keys->begin(), keys->end()) != keys->end()) ++doubled;
          if (!std::includes(keys->begin(), keys->end(), owed.begin(), owed.end())) ++missing;
        }
      });
    }
  }
  stopWriting();
  std::printf("[figure] %ld listings beside %ld writes in %lld s, the slowest %ld ms\n", listings.load(),
              writes_.load(), static_cast<long long>(kChurnFor / 1s), slowest.load());
  EXPECT_GT(listings.load(), 0);
  EXPECT_TRUE(failed.empty()) << failed.size() << " listings failed, the first: " << failed.front();
  EXPECT_EQ(unsorted.load(), 0) << "listings out of order";
  EXPECT_EQ(doubled.load(), 0) << "listings with a key twice";
  EXPECT_EQ(missing.load(), 0) << "listings without a key that stood all along";
}

// A watch hands over the entries that stand, in key order and each once,
// before it is accepted, and only later changes after; a key rewritten
// while the watch begins may come as one of those later changes instead.
TEST_F(ListingUnderWrites, WatchesStartedAndEndedWhileOthersWriteBeginInOrder) {
  startWriting();
  const auto until = Clock::now() + kChurnFor;
  std::atomic<long> watches{0}, disordered{0};
  {
    std::vector<std::jthread> watchers;
    for (int i = 0; i < kWatchers; ++i) {
      watchers.emplace_back([&, i] {
        while (Clock::now() < until) {
          // What the watch handed over; shared with the observer, which
          // runs on libnats' thread until the watch is ended.
          struct Seen {
            std::mutex mu;
            bool accepted = false;
            bool wrong = false;
            std::vector<std::string> current;
          };
          auto seen = std::make_shared<Seen>();
          const std::string key = i == 0 ? "" : standing(static_cast<int>(watches % kStanding));
          auto id = reader_->Watch(
              kState, key,
              [seen, key](const Change& c) {
                std::lock_guard lock(seen->mu);
                if (!key.empty() && c.Key != key) seen->wrong = true;
                if (!c.Current) return;
                if (seen->accepted || (!seen->current.empty() && seen->current.back() >= c.Key)) seen->wrong = true;
                seen->current.push_back(c.Key);
              },
              [seen] {
                std::lock_guard lock(seen->mu);
                seen->accepted = true;
              });
          ASSERT_OK(id);
          reader_->Unwatch(*id);
          ++watches;
          std::lock_guard lock(seen->mu);
          if (seen->wrong || !seen->accepted) ++disordered;
        }
      });
    }
  }
  stopWriting();
  std::printf("[figure] %ld watches started and ended beside %ld writes in %lld s\n", watches.load(), writes_.load(),
              static_cast<long long>(kChurnFor / 1s));
  EXPECT_GT(watches.load(), 0);
  EXPECT_EQ(disordered.load(), 0) << "watches that began out of order, or told of another key";
}

}  // namespace
}  // namespace orvel::node::jetstream

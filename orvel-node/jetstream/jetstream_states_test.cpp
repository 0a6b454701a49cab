// JetStreamStates against real nats-servers: contended compare-and-set from
// two connections, lifetimes followed by two instances, a server killed in
// the middle of writes, the faults as the module library reads them, and
// the buckets as other tools see them.
#include "orvel-node/jetstream/jetstream_states.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "orvel-node/jetstream/nats_faults.h"
#include "orvel-node/jetstream/refusal.h"
#include "orvel-node/jetstream/testing/nats_server.h"

namespace orvel::node::jetstream {
namespace {

using namespace std::chrono_literals;
using testing::NatsServer;

// The longest a wait may last. The waits end as soon as their condition holds, so the full 20
// seconds pass only when something owed does not come.
constexpr auto kOwedWithin = 20s;

// A macro rather than a function because GTEST_SKIP returns from the function it stands in: inside
// a helper it would leave only the helper and the test would run on. The do/while makes it one
// statement that takes a semicolon.
#define SKIP_WITHOUT_SERVER()                                                            \
  do {                                                                                   \
    if (std::string why = NatsServer::NotInstalled(); !why.empty()) GTEST_SKIP() << why; \
  } while (0)

// Gives nullptr when the server did not start. ASSERT macros need a function returning void, so
// the failure is recorded with EXPECT here and each caller must stop its test with ASSERT_TRUE on
// the pointer before using it.
std::unique_ptr<NatsServer> startServer(NatsServer::Options options = {}) {
  auto server = NatsServer::Start(options);
  EXPECT_TRUE(server.has_value()) << server.error().text();
  return server ? std::move(*server) : nullptr;
}

// Gives nullptr after recording the failure, as startServer does, so callers check the pointer.
// The clock is passed as a plain pointer and stays the caller's: the tests that give one declare
// it before the states, so that it is destroyed after them.
std::unique_ptr<JetStreamStates> connect(const std::string& url, WallClock* clock = nullptr) {
  JetStreamOptions options;
  options.Url = url;
  options.Clock = clock;
  auto states = JetStreamStates::Connect(options);
  EXPECT_TRUE(states.has_value()) << states.error().text();
  return states ? std::move(*states) : nullptr;
}

// Every change a watch was handed, with a wait for a condition on them.
// Shared with the observers it hands out, so that a watch still running
// when the test ends never calls into a destroyed one.
class Changes : public std::enable_shared_from_this<Changes> {
 public:
  // The captured self keeps the object alive for as long as the observer exists; this is captured
  // beside it only to reach the members plainly. The object must already be owned by a shared_ptr,
  // or shared_from_this throws, hence the make_shared in the tests.
  StateBackend::Observer observer() {
    return [self = shared_from_this(), this](const Change& c) {
      std::lock_guard lock(mu_);
      all_.push_back(c);
      changed_.notify_all();
    };
  }
  // The condition is tested before the first wait, so changes that came earlier count too. It runs
  // with mu_ held and must not call all(), which would lock the same mutex again. Gives false when
  // kOwedWithin passes with the condition still unmet.
  bool awaitUntil(const std::function<bool(const std::vector<Change>&)>& done) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kOwedWithin, [&] { return done(all_); });
  }
  // Hands out a copy taken under the lock, so a test can walk it while a running watch goes on
  // appending.
  std::vector<Change> all() {
    std::lock_guard lock(mu_);
    return all_;
  }

 private:
  // Guards all_, which is appended to from the observer and read from the test's thread.
  std::mutex mu_;
  std::condition_variable changed_;
  // In the order the observer was called, which the order checks rely on. Nothing is removed, so a
  // count covers the whole time since the watch began.
  std::vector<Change> all_;
};

std::size_t countOf(const std::vector<Change>& all, const std::string& key, const std::string& op) {
  std::size_t n = 0;
  for (const Change& c : all) n += c.Key == key && c.Op == op ? 1 : 0;
  return n;
}

// Each side adds one to what it read and writes it back only if the key is unchanged since. A lost
// increment would show as a value written twice, so 2 x 1500 successful writes must be exactly the
// values 1 to 3000.
TEST(JetStreamStates, TwoConnectionsIncrementingOneKeyLoseAndDoubleNothing) {
  SKIP_WITHOUT_SERVER();
  auto server = startServer();
  ASSERT_TRUE(server);
  constexpr int kEach = 1500;
  const std::string state = "race.counter";
  std::mutex mu;
  std::vector<int> written;  // every value a side was told it wrote
  // Runs on two threads at once, one connection each. An ASSERT that fails in here leaves only
  // this lambda; the other side goes on, and the check on the size of written then stops the test.
  auto side = [&](JetStreamStates& states) {
    int done = 0;
    while (done < kEach) {
      auto got = states.Get(state, "n");
      ASSERT_TRUE(got.has_value()) << got.error().text();
      // An absent key counts as zero, so the first value is 1. That write goes through Create,
      // because there is no revision to compare with yet; if both sides find nothing, one creates
      // and the other is refused.
      int next = *got ? std::stoi((**got).Value) + 1 : 1;
      auto rev = *got ? states.Update(state, "n", std::to_string(next), (**got).Revision)
                      : states.Create(state, "n", std::to_string(next), std::nullopt);
      if (!rev) {
        // These two errors mean the other side was first. If both read 41 at the same revision,
        // one writes 42 and the other comes here, reads 42 and tries 43. Any other error is a real
        // failure and is not retried.
        ASSERT_TRUE(is(rev.error(), ErrNotLatest) || is(rev.error(), ErrKeyExists)) << rev.error().text();
        continue;
      }
      ++done;
      // Only the list is locked. Holding the lock around the store calls would make the sides take
      // turns and remove the race being tested.
      std::lock_guard lock(mu);
      written.push_back(next);
    }
  };
  auto a = connect(server->Url());
  auto b = connect(server->Url());
  ASSERT_TRUE(a && b);
  std::thread ta([&] { side(*a); });
  std::thread tb([&] { side(*b); });
  ta.join();
  tb.join();
  ASSERT_EQ(written.size(), 2u * kEach);
  // With 3000 values, none equal, the smallest 1 and the largest 3000, there is no room for a gap.
  // The earlier ASSERT on the size also guarantees that the set is not empty when its ends are
  // read.
  std::set<int> distinct(written.begin(), written.end());
  EXPECT_EQ(distinct.size(), written.size()) << "a value was written twice";
  EXPECT_EQ(*distinct.begin(), 1);
  EXPECT_EQ(*distinct.rbegin(), 2 * kEach);
  EXPECT_EQ(a->Get(state, "n").value()->Value, std::to_string(2 * kEach));
}

// Both instances follow the same bucket and see the same lifetimes run out, so both may try to
// write the expiry. The watch must show one expire per key all the same.
TEST(JetStreamStates, TwoFollowersExpireEachLifetimeExactlyOnce) {
  SKIP_WITHOUT_SERVER();
  auto server = startServer();
  ASSERT_TRUE(server);
  const std::string state = "life.short";
  auto a = connect(server->Url());
  auto b = connect(server->Url());
  ASSERT_TRUE(a && b);
  auto changes_ = std::make_shared<Changes>();
  Changes& changes = *changes_;
  ASSERT_TRUE(b->Watch(state, "", changes.observer(), nullptr).has_value());
  ASSERT_TRUE(a->Keys(state).has_value());  // a follows the bucket too
  const std::vector<std::string> keys{"k1", "k2", "k3", "k4", "k5"};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The creators alternate: a writes k1, k3 and k5, b writes k2 and k4. An instance thus has
    // both its own entries and the other's to expire.
    auto rev = (i % 2 == 0 ? *a : *b).Create(state, keys[i], "1", std::chrono::seconds(1));
    ASSERT_TRUE(rev.has_value()) << rev.error().text();
  }
  // Waits for at least one expiry per key, not exactly one. The exact count is taken only after
  // the later write has arrived, when a second expiry would have been seen.
  ASSERT_TRUE(changes.awaitUntil([&](const std::vector<Change>& all) {
    for (const auto& k : keys) {
      if (countOf(all, k, "expire") == 0) return false;
    }
    return true;
  })) << "not every lifetime ran out";
  // A write after the expiries comes after any second expiry would have.
  ASSERT_TRUE(a->Put(state, "after", "1", std::nullopt).has_value());
  ASSERT_TRUE(changes.awaitUntil([](const std::vector<Change>& all) { return countOf(all, "after", "put") == 1; }));
  auto all = changes.all();
  for (const auto& k : keys) {
    EXPECT_EQ(countOf(all, k, "expire"), 1u) << k;
    EXPECT_EQ(a->Get(state, k).value(), std::nullopt) << k;
  }
  EXPECT_EQ(a->Keys(state).value(), std::vector<std::string>{"after"});
}

TEST(JetStreamStates, RemembersOnlyDeletionsAndLifetimesNotEveryKeyEverWritten) {
  SKIP_WITHOUT_SERVER();
  auto server = startServer();
  ASSERT_TRUE(server);
  auto states = connect(server->Url());
  ASSERT_TRUE(states);
  // A history: every key written once; a few deleted, one with a lifetime.
  const std::string state = "keeper.history";
  constexpr int kKeys = 400;
  for (int i = 0; i < kKeys; ++i) {
    ASSERT_TRUE(states->Create(state, fmt::format("k{:04}", i), "1", std::nullopt).has_value()) << i;
  }
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(states->Delete(state, fmt::format("k{:04}", i), std::nullopt).has_value());
  ASSERT_TRUE(states->Create(state, "short", "1", std::chrono::seconds(3600)).has_value());
  // The bucket's own follower notes every record too, after the writes.
  const auto until = std::chrono::steady_clock::now() + kOwedWithin;
  while (states->Remembered() != 11 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(states->Remembered(), 11u);
  // What is remembered still decides: an update on a deletion's revision
  // is refused, and a create over a deletion is taken.
  auto gone = states->Delete(state, "k0100", std::nullopt);
  ASSERT_TRUE(gone.has_value() && gone->has_value());
  auto stale = states->Update(state, "k0100", "2", **gone);
  ASSERT_FALSE(stale.has_value());
  EXPECT_TRUE(is(stale.error(), ErrNotLatest)) << stale.error().text();
  EXPECT_TRUE(states->Create(state, "k0100", "3", std::nullopt).has_value());
  EXPECT_EQ(states->Keys(state).value().size(), static_cast<std::size_t>(kKeys - 10 + 1));
}

TEST(JetStreamStates, AnInstanceStartedLateExpiresOverdueEntriesAtOnce) {
  SKIP_WITHOUT_SERVER();
  auto server = startServer();
  ASSERT_TRUE(server);
  const std::string state = "life.late";
  // The writer follows the bucket by the system's clock: by it nothing is
  // due for a minute.
  auto writer = connect(server->Url());
  ASSERT_TRUE(writer);
  // With the 90 seconds added below, this entry is 30 seconds overdue for the late instance, while
  // the next one still has 3510 seconds left. So one must go and the other must stay.
  ASSERT_TRUE(writer->Create(state, "old", "1", std::chrono::seconds(60)).has_value());
  ASSERT_TRUE(writer->Create(state, "young", "1", std::chrono::seconds(3600)).has_value());
  auto changes_ = std::make_shared<Changes>();
  Changes& changes = *changes_;
  ASSERT_TRUE(writer->Watch(state, "", changes.observer(), nullptr).has_value());

  // Only the late instance gets this clock. The writer, on system time, has no reason to expire
  // the entry within the test, so the expire its watch reports must come from the late one.
  ShiftedWallClock clock;
  clock.Advance(90s);  // as if started a minute and a half later
  auto late = connect(server->Url(), &clock);
  ASSERT_TRUE(late);
  // Read before or after its expiry is written, the overdue entry is gone.
  EXPECT_EQ(late->Get(state, "old").value(), std::nullopt);
  ASSERT_TRUE(changes.awaitUntil([](const std::vector<Change>& all) { return countOf(all, "old", "expire") == 1; }));
  EXPECT_EQ(writer->Get(state, "old").value(), std::nullopt);
  EXPECT_EQ(late->Get(state, "young").value()->Value, "1");
  ASSERT_TRUE(writer->Put(state, "after", "1", std::nullopt).has_value());
  ASSERT_TRUE(changes.awaitUntil([](const std::vector<Change>& all) { return countOf(all, "after", "put") == 1; }));
  EXPECT_EQ(countOf(changes.all(), "old", "expire"), 1u);
  EXPECT_EQ(countOf(changes.all(), "young", "expire"), 0u);
}

// The watch is started before the kill and not renewed by the test. The awaited expire therefore
// needs both the expiry to be tried again and the watch to take up again after the restart.
TEST(JetStreamStates, AnExpiryDueWhileTheServerIsAwayIsWrittenWhenItIsBack) {
  SKIP_WITHOUT_SERVER();
  auto server = startServer();
  ASSERT_TRUE(server);
  const std::string state = "life.away";
  ShiftedWallClock clock;
  auto states = connect(server->Url(), &clock);
  ASSERT_TRUE(states);
  auto changes_ = std::make_shared<Changes>();
  Changes& changes = *changes_;
  ASSERT_TRUE(states->Watch(state, "", changes.observer(), nullptr).has_value());
  ASSERT_TRUE(states->Create(state, "k", "1", std::chrono::seconds(60)).has_value());
  // Kill and Restart give back something that tests true on failure, so ASSERT_FALSE means the
  // step worked.
  ASSERT_FALSE(server->Kill());
  // The lifetime is 60 seconds, so it runs out while no server can take the expiry.
  clock.Advance(90s);
  states->ExpireDue();  // no server: the expiry waits
  ASSERT_FALSE(server->Restart());
  ASSERT_TRUE(changes.awaitUntil([](const std::vector<Change>& all) { return countOf(all, "k", "expire") == 1; }));
  EXPECT_EQ(states->Get(state, "k").value(), std::nullopt);
}

TEST(JetStreamStates, AServerKilledMidWriteKeepsEveryAcknowledgedWriteAndWatchesResume) {
  SKIP_WITHOUT_SERVER();
  auto server = startServer();
  ASSERT_TRUE(server);
  const std::string state = "durable.writes";
  auto writer = connect(server->Url());
  auto watcher = connect(server->Url());
  ASSERT_TRUE(writer && watcher);
  auto changes_ = std::make_shared<Changes>();
  Changes& changes = *changes_;
  ASSERT_TRUE(watcher->Watch(state, "", changes.observer(), nullptr).has_value());

  // What an acknowledgement promised: the stored entry must still have this revision and this
  // value after the restart.
  struct Acked {
    std::uint64_t revision = 0;
    std::string value;
  };
  std::mutex mu;
  std::map<std::string, Acked> acked;  // the last acknowledged write of each key
  std::set<std::uint64_t> ackedRevisions;
  std::atomic<int> acks{0}, failures{0};
  std::atomic<bool> stop{false};
  std::thread writing([&] {
    for (int i = 0; !stop; ++i) {
      // The keys go round k0 to k39, so i = 83 writes k3 again. The value is i itself, so no two
      // writes carry the same one and an older write cannot pass for a newer one.
      std::string key = "k" + std::to_string(i % 40);
      std::string value = std::to_string(i);
      auto rev = writer->Put(state, key, value, std::nullopt);
      // A failed put may still have been stored, as when only its answer was lost, so it is not
      // recorded as acknowledged. The loop goes on with the next key instead of repeating this
      // one.
      if (!rev) {
        ++failures;
        EXPECT_TRUE(is(rev.error(), ErrNoResponders) || is(rev.error(), ErrJetStreamNotEnabled) ||
                    rev.error().text().find("timeout") != std::string::npos)
            << rev.error().text();
        std::this_thread::sleep_for(5ms);
        continue;
      }
      // The map is filled before acks is raised. The main thread reads only the atomic counters
      // while this runs, and looks at the map after the join.
      std::lock_guard lock(mu);
      acked[key] = {*rev, value};
      ackedRevisions.insert(*rev);
      ++acks;
    }
  });
  // Polls the atomic counter, and reads it once more after the deadline so that an acknowledgement
  // arriving at the last moment still counts.
  auto waitAcks = [&](int n) {
    auto until = std::chrono::steady_clock::now() + kOwedWithin;
    while (acks < n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    return acks >= n;
  };
  ASSERT_TRUE(waitAcks(300));
  ASSERT_FALSE(server->Kill());
  // Taken after the kill, so that the 300 further acknowledgements are owed to the restarted
  // server and not to writes answered before it died.
  int before = acks;
  ASSERT_FALSE(server->Restart());
  bool resumed = waitAcks(before + 300);
  stop = true;
  writing.join();
  ASSERT_TRUE(resumed) << "no write was acknowledged after the restart";
  // Without a failed write the kill would have fallen between two puts, and the test would have
  // shown nothing about writes under way.
  EXPECT_GT(failures.load(), 0) << "the kill did not land while writing";

  // The revision is compared as well as the value: a write lost in the kill would leave an older
  // revision or no entry at all.
  for (const auto& [key, a] : acked) {
    auto got = writer->Get(state, key);
    ASSERT_TRUE(got.has_value() && got->has_value()) << key;
    EXPECT_EQ((*got)->Revision, a.revision) << key;
    EXPECT_EQ((*got)->Value, a.value) << key;
  }
  // The watch hands the last write of every key, never a revision twice
  // and never out of order.
  std::uint64_t last = 0;
  // Waiting for each key's revision in turn amounts to waiting for the greatest of them. Looking
  // at the last change alone is enough as long as changes come in ascending order, which is
  // checked next.
  for (const auto& [key, a] : acked) {
    ASSERT_TRUE(changes.awaitUntil(
        [&, rev = a.revision](const std::vector<Change>& all) { return !all.empty() && all.back().Revision >= rev; }));
  }
  std::set<std::uint64_t> seen;
  // The strict comparison catches both a repeat and a step back. Gaps are allowed, since a write
  // replaced by a newer one of the same key during the outage need not be handed over.
  for (const Change& c : changes.all()) {
    EXPECT_GT(c.Revision, last) << "a change handed twice or out of order";
    last = c.Revision;
    seen.insert(c.Revision);
  }
  for (const auto& [key, a] : acked) EXPECT_TRUE(seen.contains(a.revision)) << key << " " << a.revision;
}

TEST(JetStreamStates, AServerWithoutJetStreamIsJetStreamNotEnabled) {
  SKIP_WITHOUT_SERVER();
  auto server = startServer({.JetStream = false, .MaxPayload = std::nullopt, .Config = {}, .Tls = false, .Probe = {}});
  ASSERT_TRUE(server);
  auto states = connect(server->Url());
  ASSERT_TRUE(states);
  auto got = states->Get("m.s", "k");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "jetstream not enabled");
  auto put = states->Put("m.s", "k", "1", std::nullopt);
  ASSERT_FALSE(put.has_value());
  EXPECT_EQ(put.error().text(), "jetstream not enabled");
}

TEST(JetStreamStates, ARequestWaitingWhenTheServerGoesFailsAtOnceAsNoResponders) {
  SKIP_WITHOUT_SERVER();
  auto server = startServer();
  ASSERT_TRUE(server);
  JetStreamOptions options;
  options.Url = server->Url();
  // Far longer than the test's own wait: a request that waited it out did
  // not fail at once.
  options.RequestWait = 1min;
  auto states = JetStreamStates::Connect(options);
  ASSERT_TRUE(states) << states.error().text();
  ASSERT_TRUE((*states)->Put("gone.mid", "k", "1", std::nullopt).has_value());
  // A paused server holds the request unanswered, on a connection still up.
  ASSERT_FALSE(server->Pause());
  auto got = std::async(std::launch::async, [&] { return (*states)->Get("gone.mid", "k"); });
  ASSERT_EQ(got.wait_for(200ms), std::future_status::timeout);
  ASSERT_FALSE(server->Kill());
  ASSERT_EQ(got.wait_for(kOwedWithin), std::future_status::ready);
  auto result = got.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "nats: no responders available for request");
  // So does one made while the server is away, on the bucket already open.
  auto started = std::chrono::steady_clock::now();
  auto away = (*states)->Get("gone.mid", "k");
  ASSERT_FALSE(away.has_value());
  EXPECT_EQ(away.error().text(), "nats: no responders available for request");
  EXPECT_LT(std::chrono::steady_clock::now() - started, options.RequestWait);
}

TEST(JetStreamStates, WithoutAServerCallsFailAsNoRespondersUntilOneComes) {
  SKIP_WITHOUT_SERVER();
  auto server = startServer();
  ASSERT_TRUE(server);
  ASSERT_FALSE(server->Kill());  // a port known to be free now, and its folder
  auto states = connect(server->Url());
  ASSERT_TRUE(states);
  // The four calls are made in this order while the list is built, before the loop body first
  // runs. Connect has succeeded without a server, so it is each call that reports the absence.
  for (auto result : {states->Get("m.s", "k").error(), states->Put("m.s", "k", "1", std::nullopt).error(),
                      states->Keys("m.s").error(), states->Watch("m.s", "", [](const Change&) {}, nullptr).error()}) {
    EXPECT_EQ(result.text(), "nats: no responders available for request");
  }
  ASSERT_FALSE(server->Restart());
  // The connection is made by itself once the server answers.
  auto until = std::chrono::steady_clock::now() + kOwedWithin;
  // Starts as a failure so that the loop is entered. The errors in between are not looked at; only
  // the last result counts.
  Result<std::uint64_t> put = Fail(ErrNoResponders);
  while (!put && std::chrono::steady_clock::now() < until) {
    put = states->Put("m.s", "k", "1", std::nullopt);
    if (!put) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(put.has_value()) << put.error().text();
  EXPECT_EQ(states->Get("m.s", "k").value()->Value, "1");
}

TEST(JetStreamStates, AValueOverTheBusLimitIsMaximumPayloadExceeded) {
  SKIP_WITHOUT_SERVER();
  auto server = startServer();
  ASSERT_TRUE(server);
  auto states = connect(server->Url());
  ASSERT_TRUE(states);
  std::string fits = "\"" + std::string(kMostMessageBytes - 128 - 2, 'x') + "\"";
  ASSERT_TRUE(states->Create("m.s", "fits", fits, std::chrono::seconds(60)).has_value());
  EXPECT_EQ(states->Get("m.s", "fits").value()->Value, fits);
  std::string over = "\"" + std::string(kMostMessageBytes, 'x') + "\"";
  for (auto err :
       {states->Create("m.s", "over", over, std::nullopt).error(),
        states->Put("m.s", "over", over, std::nullopt).error(), states->Update("m.s", "fits", over, 1).error()}) {
    EXPECT_EQ(err.text(), "maximum payload exceeded");
  }
  EXPECT_EQ(states->Get("m.s", "over").value(), std::nullopt);

  // A server that takes less says so through the library, in the same words.
  auto small = startServer({.JetStream = true, .MaxPayload = 65536, .Config = {}, .Tls = false, .Probe = {}});
  ASSERT_TRUE(small);
  auto onSmall = connect(small->Url());
  ASSERT_TRUE(onSmall);
  auto refused = onSmall->Put("m.s", "k", "\"" + std::string(100000, 'x') + "\"", std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "maximum payload exceeded");
}

TEST(JetStreamStates, RefusesBadNamesKeysAndReplicasClearlyWithoutAsking) {
  SKIP_WITHOUT_SERVER();
  auto server = startServer();
  ASSERT_TRUE(server);
  auto states = connect(server->Url());
  ASSERT_TRUE(states);
  EXPECT_EQ(states->Get("Bad.state", "k").error().text(),
            "the state \"Bad.state\": the module name \"Bad\" is not made of a-z, 0-9 and - only");
  EXPECT_EQ(states->Put("m.s", "a b", "1", std::nullopt).error().text(),
            "the key \"a b\" is refused: a key is made of letters, digits and - / _ = . only");
  // Watch takes a key as well and must apply the same rule. Single dots are fine, as in
  // machine.n1.disk further down.
  EXPECT_EQ(states->Watch(
                      "m.s", "a..b", [](const Change&) {}, nullptr)
                .error()
                .text(),
            "the key \"a..b\" is refused: a key has no two dots in a row");

  // The replica count is refused by Connect itself, so no states object with this setting comes
  // into being.
  JetStreamOptions three;
  three.Url = server->Url();
  three.Replicas = 3;
  auto refused = JetStreamStates::Connect(three);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().text().find("nats-server 2.9.10 does not enforce the expected last subject sequence"),
            std::string::npos)
      << refused.error().text();
  JetStreamOptions http;
  http.Url = "http://127.0.0.1:4222";
  ASSERT_FALSE(JetStreamStates::Connect(http).has_value());
  EXPECT_EQ(JetStreamStates::Connect(http).error().text(),
            "the NATS address \"http://127.0.0.1:4222\" is not nats://host:port or tls://host:port");
}

TEST(JetStreamStates, SpeaksTlsToATlsServerWhoseCertificateItTrusts) {
  SKIP_WITHOUT_SERVER();
  auto server = startServer({.JetStream = true, .MaxPayload = std::nullopt, .Config = {}, .Tls = true, .Probe = {}});
  ASSERT_TRUE(server);
  ASSERT_EQ(server->Url().rfind("tls://", 0), 0u);
  JetStreamOptions options;
  options.Url = server->Url();
  options.CaFile = server->CaFile();
  auto states = JetStreamStates::Connect(options);
  ASSERT_TRUE(states.has_value()) << states.error().text();
  ASSERT_TRUE((*states)->Put("m.s", "k", "1", std::nullopt).has_value());
  EXPECT_EQ((*states)->Get("m.s", "k").value()->Value, "1");

  JetStreamOptions untrusted;
  untrusted.Url = server->Url();
  auto refused = JetStreamStates::Connect(untrusted);
  if (refused) {  // a connection that never comes up
    EXPECT_EQ((*refused)->Get("m.s", "k").error().text(), "nats: no responders available for request");
  }
}

TEST(JetStreamStates, RefusesAMissingCredentialsFileAtConnect) {
  SKIP_WITHOUT_SERVER();
  auto server = startServer();
  ASSERT_TRUE(server);
  JetStreamOptions options;
  options.Url = server->Url();
  options.CredentialsFile = "/nonexistent/orvel.creds";
  auto states = JetStreamStates::Connect(options);
  ASSERT_FALSE(states.has_value());
  // The message has to name the file, so that whoever set the option can tell which path was
  // wrong.
  EXPECT_NE(states.error().text().find("/nonexistent/orvel.creds"), std::string::npos) << states.error().text();
}

TEST(JetStreamStates, ABucketRemovedByAnotherToolIsMadeAgainOnTheNextCall) {
  SKIP_WITHOUT_SERVER();
  auto server = startServer();
  ASSERT_TRUE(server);
  // A direct get of a removed stream goes unanswered until this runs out.
  JetStreamOptions options;
  options.Url = server->Url();
  options.RequestWait = 500ms;
  auto made = JetStreamStates::Connect(options);
  ASSERT_TRUE(made.has_value()) << made.error().text();
  auto& states = *made;
  ASSERT_TRUE(states->Put("m.s", "k", "1", std::nullopt).has_value());
  // A plain libnats connection of the test's own plays the other tool, so the states object is not
  // told of the removals.
  natsConnection* nc = nullptr;
  jsCtx* js = nullptr;
  ASSERT_EQ(natsConnection_ConnectTo(&nc, server->Url().c_str()), NATS_OK);
  ASSERT_EQ(natsConnection_JetStream(&js, nc, nullptr), NATS_OK);
  // Every kind of call finds nothing there, which the module library
  // retries; the retry makes the bucket again.
  auto errorOf = [](const auto& result) { return result ? Error() : result.error(); };
  std::vector<std::function<Error()>> calls{
      [&] { return errorOf(states->Put("m.s", "k", "2", std::nullopt)); },
      [&] { return errorOf(states->Get("m.s", "k")); },
      [&] { return errorOf(states->Keys("m.s")); },
      [&] { return errorOf(states->Watch("m.s", "", [](const Change&) {}, nullptr)); },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The dot of the state m.s becomes an underscore in the stream's name. The stream must exist
    // for the delete to give NATS_OK, so from the second round on this also proves that the round
    // before made the bucket again.
    ASSERT_EQ(js_DeleteStream(js, "KV_m_s", nullptr, nullptr), NATS_OK) << i;
    // The first call may already succeed or may fail, but only with the error the callers retry
    // on. The second must succeed.
    if (Error first = calls[i]()) {
      EXPECT_EQ(first.text(), "nats: no responders available for request") << i;
    }
    Error again = calls[i]();
    EXPECT_FALSE(again) << i << ": " << again.text();
  }
  // The context was made from the connection, so it is released first.
  jsCtx_Destroy(js);
  natsConnection_Destroy(nc);
  ASSERT_TRUE(states->Put("m.s", "k", "3", std::nullopt).has_value());
  EXPECT_EQ(states->Get("m.s", "k").value()->Value, "3");
}

// The bucket as libnats' own key-value API sees it: the documented mapping.
TEST(JetStreamStates, TheBucketIsAPlainKeyValueBucketOfTheDocumentedShape) {
  SKIP_WITHOUT_SERVER();
  auto server = startServer();
  ASSERT_TRUE(server);
  auto states = connect(server->Url());
  ASSERT_TRUE(states);
  const std::string value = "{\"v\":1,\"key\":\"machine.n1.disk\"}";
  std::uint64_t rev =
      states->Create("orvel-conditions.conditions", "machine.n1.disk", value, std::chrono::seconds(90)).value();

  natsConnection* nc = nullptr;
  jsCtx* js = nullptr;
  kvStore* kv = nullptr;
  ASSERT_EQ(natsConnection_ConnectTo(&nc, server->Url().c_str()), NATS_OK);
  ASSERT_EQ(natsConnection_JetStream(&js, nc, nullptr), NATS_OK);
  // Only the dot of the state's name is replaced in the bucket's name; the hyphen stays.
  ASSERT_EQ(js_KeyValue(&kv, js, "orvel-conditions_conditions"), NATS_OK);
  kvEntry* e = nullptr;
  ASSERT_EQ(kvStore_Get(&e, kv, "machine.n1.disk"), NATS_OK);
  EXPECT_EQ(std::string(kvEntry_ValueString(e)), value);
  EXPECT_EQ(kvEntry_Revision(e), rev);
  kvEntry_Destroy(e);

  jsStreamInfo* si = nullptr;
  ASSERT_EQ(js_GetStreamInfo(&si, js, "KV_orvel-conditions_conditions", nullptr, nullptr), NATS_OK);
  // One message per subject means the bucket keeps the latest entry of a key and no history.
  EXPECT_EQ(si->Config->MaxMsgsPerSubject, 1);
  EXPECT_EQ(si->Config->Storage, js_FileStorage);
  EXPECT_EQ(si->Config->Replicas, 1);
  EXPECT_TRUE(si->Config->AllowDirect);  // reads go straight to the stream, headers and all
  jsStreamInfo_Destroy(si);

  // The lifetime is a header, so the entry is fetched as a raw stream message. Its subject is $KV,
  // the bucket and the key, whose own dots stay as they are.
  natsMsg* msg = nullptr;
  ASSERT_EQ(js_GetLastMsg(&msg, js, "KV_orvel-conditions_conditions", "$KV.orvel-conditions_conditions.machine.n1.disk",
                          nullptr, nullptr),
            NATS_OK);
  // Points into the message, so it must be compared before the message is destroyed.
  const char* ttl = nullptr;
  ASSERT_EQ(natsMsgHeader_Get(msg, "Orvel-TTL", &ttl), NATS_OK);
  EXPECT_STREQ(ttl, "90");
  natsMsg_Destroy(msg);

  // Another tool's write is read and its delete seen as a deletion.
  std::uint64_t theirs = 0;
  // Written without an Orvel-TTL header, as other tools do. The entry must be readable all the
  // same, under the revision libnats reported.
  ASSERT_EQ(kvStore_PutString(&theirs, kv, "n1.orvel-conditions", "{\"v\":1}"), NATS_OK);
  auto got = states->Get("orvel-conditions.conditions", "n1.orvel-conditions").value();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Revision, theirs);
  // A delete in a key-value bucket leaves a marker as the key's latest message. Get must read it
  // as absent and Keys must leave the key out.
  ASSERT_EQ(kvStore_Delete(kv, "n1.orvel-conditions"), NATS_OK);
  EXPECT_EQ(states->Get("orvel-conditions.conditions", "n1.orvel-conditions").value(), std::nullopt);
  EXPECT_EQ(states->Keys("orvel-conditions.conditions").value(), std::vector<std::string>{"machine.n1.disk"});
  // And a deletion written here is one to libnats.
  ASSERT_TRUE(states->Delete("orvel-conditions.conditions", "machine.n1.disk", rev).has_value());
  // The delete before this was conditional on rev. That still holds, because the writes in between
  // were to another key and did not change this key's latest revision.
  EXPECT_EQ(kvStore_Get(&e, kv, "machine.n1.disk"), NATS_NOT_FOUND);

  kvStore_Destroy(kv);
  jsCtx_Destroy(js);
  natsConnection_Destroy(nc);
}

// Users that may do everything but one thing, each refused by the server:
// the request that needs it fails at once, where unanswered it would wait
// out its 30 s, and says what the server refused.
TEST(JetStreamStates, EachKindOfRequestTheServerRefusesFailsAtOnceNamingItsSubject) {
  SKIP_WITHOUT_SERVER();
  auto user = [](std::string_view name, std::string_view denied) {
    return fmt::format(
        "    {{ user: {0}, password: {0}, permissions: {{ publish: {{ allow: [\">\"], deny: [\"{1}\"] }}, "
        "subscribe: \">\" }} }}\n",
        name, denied);
  };
  NatsServer::Options o;
  o.Config = "authorization {\n  users = [\n    { user: admin, password: admin }\n" +
             user("nocreate", "$JS.API.STREAM.CREATE.>") + user("noconsumer", "$JS.API.CONSUMER.CREATE.>") +
             user("noget", "$JS.API.DIRECT.GET.>") + user("nowrite", "$KV.>") + "  ]\n}\n";
  o.Probe = "admin:admin";
  auto server = startServer(o);
  ASSERT_TRUE(server);
  auto as = [&](const std::string& name) -> std::unique_ptr<JetStreamStates> {
    JetStreamOptions options;
    options.Url = fmt::format("nats://{0}:{0}@127.0.0.1:{1}", name, server->Port());
    options.RequestWait = 30s;
    auto states = JetStreamStates::Connect(options);
    EXPECT_TRUE(states) << name << ": " << states.error().text();
    return states ? std::move(*states) : nullptr;
  };
  auto admin = as("admin");
  ASSERT_TRUE(admin);
  // The probe before the first write of a bucket stores nothing: the write
  // is the stream's first message.
  EXPECT_EQ(admin->Put("t.s", "k", "1", std::nullopt).value(), 1u);

  struct Case {
    std::string user;
    std::function<Error(JetStreamStates&)> request;
    std::string refusal;
  } cases[] = {
      {"nocreate", [](JetStreamStates& s) { return s.Get("t.fresh", "k").error(); },
       "the state t.fresh, opening the bucket t_fresh: Permissions Violation for Publish to "
       "\"$JS.API.STREAM.CREATE.KV_t_fresh\""},
      {"noconsumer",
       [](JetStreamStates& s) { return s.Watch("t.s", "", [](const Change&) {}, nullptr).error(); },
       "the state t.s, opening the bucket t_s: Permissions Violation for Publish to \"$JS.API.CONSUMER.CREATE.KV_t_s\""},
      {"noget", [](JetStreamStates& s) { return s.Get("t.s", "k").error(); },
       "the state t.s, get k: Permissions Violation for Publish to \"$JS.API.DIRECT.GET.KV_t_s.$KV.t_s.k\""},
      {"nowrite", [](JetStreamStates& s) { return s.Update("t.s", "k", "2", 1).error(); },
       "the state t.s, update k: Permissions Violation for Publish to \"$KV.t_s.k\""},
  };
  for (const auto& c : cases) {
    auto states = as(c.user);
    ASSERT_TRUE(states);
    const auto began = std::chrono::steady_clock::now();
    Error err = c.request(*states);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s) << c.user << ": told only when the wait ran out";
    EXPECT_TRUE(err.Is(ErrRefused)) << c.user << ": " << err.text();
    EXPECT_EQ(err.text(), "the bus refused " + c.refusal) << c.user;
  }
  // Nothing any of them tried was written.
  auto entry = admin->Get("t.s", "k").value();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Revision, 1u);
  EXPECT_EQ(admin->Put("t.s", "k", "3", std::nullopt).value(), 2u);
}

}  // namespace
}  // namespace orvel::node::jetstream

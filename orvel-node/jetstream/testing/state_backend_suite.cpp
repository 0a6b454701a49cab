/*
 * Holds a state backend to one contract through parameterised tests that know it only by its
 * maker. SetUp asks the maker whether the backend is available, makes a new one and picks a module
 * name not used before in the process, so tests can share a server without meeting each other's
 * states. Writes return revisions, which later updates, deletes and order checks rely on, and
 * passTime makes lifetimes run out. Watches report into a Seen, which records lines under a lock
 * while the test thread waits for the number it expects.
 */
#include "orvel-node/jetstream/testing/state_backend_suite.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvel::node::testing {
namespace {

using namespace std::chrono_literals;

// How long a test waits for a change it is owed before failing.
constexpr auto kOwedWithin = 10s;

// A standing value gives "a put 1 current" and a deletion "a delete". The revision is left out
// because its number depends on the backend; tests compare revisions separately.
std::string Show(const Change& c) {
  return c.Key + " " + c.Op + (c.Value.empty() ? "" : " " + c.Value) + (c.Current ? " current" : "");
}

// What a watch was handed, in order, with "accepted" where the watch was
// accepted.
// Shared with the observers it hands out, so that a watch still running
// when the test ends never calls into a destroyed one.
class Seen : public std::enable_shared_from_this<Seen> {
 public:
  StateBackend::Observer observer() {
    // `self` keeps the object alive for as long as the backend holds the observer.
    // shared_from_this needs an owner, so a Seen has to be made with make_shared.
    return [self = shared_from_this(), this](const Change& c) {
      std::lock_guard lock(mu_);
      lines_.push_back(Show(c));
      revisions_.push_back(c.Revision);
      changed_.notify_all();
    };
  }
  std::function<void()> accepted() {
    return [self = shared_from_this(), this] {
      std::lock_guard lock(mu_);
      lines_.push_back("accepted");
      // A placeholder that keeps `revisions_` in step with `lines_`, so an index means the same
      // event in both.
      revisions_.push_back(0);
      changed_.notify_all();
    };
  }
  // The lines once there are `n`, or as they stand after the wait.
  std::vector<std::string> awaitLines(std::size_t n) {
    // Returns a copy of all lines, not just `n`, so comparing the whole vector also catches extra
    // lines that have arrived by then. After a timeout the copy is short and the comparison fails.
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, kOwedWithin, [&] { return lines_.size() >= n; });
    return lines_;
  }
  std::vector<std::uint64_t> revisions() {
    std::lock_guard lock(mu_);
    return revisions_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<std::uint64_t> revisions_;
};

// Counts across the whole process: states written by earlier tests may still stand on a shared
// server.
std::atomic<int> nextModule{1};

}  // namespace

void StateBackendSuite::SetUp() {
  // GTEST_SKIP returns from SetUp and the test body does not run, so `made_` stays empty.
  if (std::string why = GetParam().unavailable(); !why.empty()) GTEST_SKIP() << why;
  auto made = GetParam().make();
  ASSERT_TRUE(made.has_value()) << made.error().text();
  made_ = std::move(*made);
  module_ = "suite-" + std::to_string(nextModule++);
}

void StateBackendSuite::TearDown() {
  // The backend goes first, because it may use what `keep` owns, such as the clock it was given;
  // the assignment then releases the rest.
  made_.backend.reset();
  made_ = BackendUnderTest{};
}

std::string StateBackendSuite::stateNamed(const std::string& name) const { return module_ + "." + name; }

TEST_P(StateBackendSuite, GetHandsBackTheValueByteForByteWithItsRevision) {
  std::string s = stateNamed("a");
  auto none = states().Get(s, "k");
  ASSERT_TRUE(none.has_value()) << none.error().text();
  // A missing key is a successful answer holding nothing, not an error.
  EXPECT_EQ(*none, std::nullopt);

  const std::string value = "{\"n\": 1.50, \"s\":\"caf\\u00e9 <&>\" , \"big\":18446744073709551615}";
  auto rev = states().Create(s, "k", value, std::nullopt);
  ASSERT_TRUE(rev.has_value()) << rev.error().text();
  auto got = states().Get(s, "k");
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ((*got)->Key, "k");
  EXPECT_EQ((*got)->Value, value);
  EXPECT_EQ((*got)->Revision, *rev);
}

TEST_P(StateBackendSuite, CreateRefusesAKeyWithAValueButTakesOneDeleted) {
  std::string s = stateNamed("a");
  ASSERT_TRUE(states().Create(s, "k", "1", std::nullopt).has_value());
  auto again = states().Create(s, "k", "2", std::nullopt);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(is(again.error(), ErrKeyExists)) << again.error().text();
  // The refused create must leave the first value untouched.
  EXPECT_EQ(states().Get(s, "k").value()->Value, "1");

  ASSERT_TRUE(states().Delete(s, "k", std::nullopt).value().has_value());
  // A backend may keep a marker for the deleted key; Create has to treat it as no value and still
  // return the revision that Get then reports.
  auto recreated = states().Create(s, "k", "3", std::nullopt);
  ASSERT_TRUE(recreated.has_value()) << recreated.error().text();
  EXPECT_EQ(states().Get(s, "k").value()->Value, "3");
  EXPECT_EQ(states().Get(s, "k").value()->Revision, *recreated);
}

TEST_P(StateBackendSuite, UpdateWritesOnlyOnTheLatestRevisionOfAValue) {
  std::string s = stateNamed("a");
  std::uint64_t first = states().Create(s, "k", "1", std::nullopt).value();
  auto second = states().Update(s, "k", "2", first);
  ASSERT_TRUE(second.has_value()) << second.error().text();
  EXPECT_GT(*second, first);

  struct Case {
    const char* what;
    std::string key;
    std::uint64_t revision;
  };
  // `gone` is the revision of the value and `deleted` that of its deletion, so the last two cases
  // cover both sides of a deletion.
  std::uint64_t gone = states().Create(s, "gone", "1", std::nullopt).value();
  std::uint64_t deleted = states().Delete(s, "gone", gone).value().value();
  // Two cases would pass a bare comparison of revisions: 0 can mean "nothing written yet", which
  // would turn the update into a create, and `deleted` really is the latest revision of its key,
  // though no value stands there.
  for (const Case& c : std::vector<Case>{
           {"a stale revision", "k", first},
           {"a revision not yet written", "k", *second + 1000},
           {"a key never written", "never", first},
           {"a key never written, revision 0", "never", 0},
           {"the revision of a deletion", "gone", deleted},
           {"the revision before a deletion", "gone", gone},
       }) {
    auto u = states().Update(s, c.key, "9", c.revision);
    ASSERT_FALSE(u.has_value()) << c.what;
    EXPECT_TRUE(is(u.error(), ErrNotLatest)) << c.what << ": " << u.error().text();
  }
  // None of the refused updates may have written: "k" keeps the second value and the other two
  // keys stay without one.
  EXPECT_EQ(states().Get(s, "k").value()->Value, "2");
  EXPECT_EQ(states().Get(s, "gone").value(), std::nullopt);
  EXPECT_EQ(states().Get(s, "never").value(), std::nullopt);
}

TEST_P(StateBackendSuite, PutWritesWhateverStoodAndRevisionsOnlyGrow) {
  std::string s = stateNamed("a");
  std::uint64_t last = 0;
  for (const char* v : {"1", "2", "\"three\""}) {
    auto rev = states().Put(s, "k", v, std::nullopt);
    ASSERT_TRUE(rev.has_value()) << rev.error().text();
    EXPECT_GT(*rev, last);
    last = *rev;
    EXPECT_EQ(states().Get(s, "k").value()->Value, v);
  }
  auto other = states().Put(s, "other", "1", std::nullopt);
  ASSERT_TRUE(other.has_value());
  // Revisions grow over the whole state, not per key: the first write of "other" must come after
  // the third write of "k".
  EXPECT_GT(*other, last);
}

TEST_P(StateBackendSuite, DeleteTakesTheValueAwayOnceAndOnTheLatestRevisionWhenGiven) {
  std::string s = stateNamed("a");
  // Deleting nothing without a revision succeeds and returns no revision, since nothing was
  // written.
  EXPECT_EQ(states().Delete(s, "never", std::nullopt).value(), std::nullopt);

  std::uint64_t rev = states().Create(s, "k", "1", std::nullopt).value();
  auto deletion = states().Delete(s, "k", std::nullopt);
  ASSERT_TRUE(deletion.has_value()) << deletion.error().text();
  ASSERT_TRUE(deletion->has_value());
  // A deletion is a write with a revision of its own, which is what lets watchers put it in order.
  EXPECT_GT(**deletion, rev);
  EXPECT_EQ(states().Get(s, "k").value(), std::nullopt);
  EXPECT_EQ(states().Delete(s, "k", std::nullopt).value(), std::nullopt);

  std::uint64_t a = states().Create(s, "c", "1", std::nullopt).value();
  std::uint64_t b = states().Update(s, "c", "2", a).value();
  auto stale = states().Delete(s, "c", a);
  ASSERT_FALSE(stale.has_value());
  EXPECT_TRUE(is(stale.error(), ErrNotLatest)) << stale.error().text();
  EXPECT_EQ(states().Get(s, "c").value()->Value, "2");
  auto latest = states().Delete(s, "c", b);
  ASSERT_TRUE(latest.has_value()) << latest.error().text();
  EXPECT_EQ(states().Get(s, "c").value(), std::nullopt);
  // This is the deletion's own revision, the latest of the key. With a revision given, the missing
  // value is ErrNotLatest, unlike the empty success above for a second delete without one.
  auto twice = states().Delete(s, "c", **latest);
  ASSERT_FALSE(twice.has_value());
  EXPECT_TRUE(is(twice.error(), ErrNotLatest)) << twice.error().text();
}

TEST_P(StateBackendSuite, KeysAreSortedBytewiseWithoutDeletedOnes) {
  std::string s = stateNamed("a");
  // A state never written to lists no keys and gives no error.
  EXPECT_EQ(states().Keys(s).value(), std::vector<std::string>{});
  for (const char* k : {"b", "a.2", "B", "a.10", "c", "a"}) ASSERT_TRUE(states().Put(s, k, "1", std::nullopt));
  ASSERT_TRUE(states().Delete(s, "c", std::nullopt).has_value());
  // By bytes "B" (0x42) comes before "a" (0x61), "a" before the longer keys it begins, and "a.10"
  // before "a.2" because '1' is less than '2'.
  EXPECT_EQ(states().Keys(s).value(), (std::vector<std::string>{"B", "a", "a.10", "a.2", "b"}));
  EXPECT_EQ(states().Keys(stateNamed("other")).value(), std::vector<std::string>{});
}

TEST_P(StateBackendSuite, AnEntryWithALifetimeGoesWhenItRunsOut) {
  std::string s = stateNamed("a");
  auto seen_ = std::make_shared<Seen>();
  Seen& seen = *seen_;
  // Watching before the first write means no line is marked current and the expiry arrives as a
  // change.
  ASSERT_TRUE(states().Watch(s, "", seen.observer(), seen.accepted()).has_value());
  ASSERT_TRUE(states().Create(s, "short", "1", std::chrono::seconds(2)).has_value());
  ASSERT_TRUE(states().Put(s, "kept", "1", std::nullopt).has_value());
  // The lifetime is 2 s: after 1 s the entry must still stand, after 3 s in all it must be gone.
  passTime(1s);
  EXPECT_EQ(states().Get(s, "short").value()->Value, "1");
  passTime(2s);
  EXPECT_EQ(states().Get(s, "short").value(), std::nullopt);
  EXPECT_EQ(states().Keys(s).value(), std::vector<std::string>{"kept"});
  // An expiry is told apart from a deletion by its own word and carries no value; "kept" has no
  // lifetime and gets none.
  EXPECT_EQ(seen.awaitLines(4), (std::vector<std::string>{"accepted", "short put 1", "kept put 1", "short expire"}));
  // Gone, so it may be made again.
  EXPECT_TRUE(states().Create(s, "short", "2", std::nullopt).has_value());
}

TEST_P(StateBackendSuite, PutTakesALifetimeTooAndADeletionEndsOne) {
  std::string s = stateNamed("a");
  auto seen_ = std::make_shared<Seen>();
  Seen& seen = *seen_;
  ASSERT_TRUE(states().Watch(s, "", seen.observer(), seen.accepted()).has_value());
  ASSERT_TRUE(states().Put(s, "p", "1", std::chrono::seconds(2)).has_value());
  ASSERT_TRUE(states().Create(s, "d", "1", std::chrono::seconds(2)).has_value());
  // Deleted before its 2 s are over. A lifetime that outlived the deletion would add a "d expire"
  // line ahead of "after put 1".
  ASSERT_TRUE(states().Delete(s, "d", std::nullopt).has_value());
  passTime(3s);
  EXPECT_EQ(states().Get(s, "p").value(), std::nullopt);
  // A write after the expiry shows that nothing else expired before it.
  ASSERT_TRUE(states().Put(s, "after", "1", std::nullopt).has_value());
  EXPECT_EQ(seen.awaitLines(6),
            (std::vector<std::string>{"accepted", "p put 1", "d put 1", "d delete", "p expire", "after put 1"}));
}

TEST_P(StateBackendSuite, ALaterWriteCancelsTheLifetime) {
  std::string s = stateNamed("a");
  std::uint64_t rev = states().Create(s, "u", "1", std::chrono::seconds(2)).value();
  // Neither this Update nor the Put below carries a lifetime, so both values must outlast the 2 s
  // given at creation. Passing 5 s leaves no doubt that the old limit is over.
  ASSERT_TRUE(states().Update(s, "u", "2", rev).has_value());
  ASSERT_TRUE(states().Create(s, "p", "1", std::chrono::seconds(2)).has_value());
  ASSERT_TRUE(states().Put(s, "p", "2", std::nullopt).has_value());
  passTime(5s);
  EXPECT_EQ(states().Get(s, "u").value()->Value, "2");
  EXPECT_EQ(states().Get(s, "p").value()->Value, "2");
}

TEST_P(StateBackendSuite, AWatchHandsStandingEntriesThenAcceptedThenChangesInOrder) {
  std::string s = stateNamed("a");
  // Leaves two entries standing: "a" with its second value only, and "b". The deleted "d" must not
  // be reported, not even as a deletion.
  ASSERT_TRUE(states().Put(s, "a", "1", std::nullopt));
  ASSERT_TRUE(states().Put(s, "b", "1", std::nullopt));
  ASSERT_TRUE(states().Put(s, "a", "2", std::nullopt));
  ASSERT_TRUE(states().Put(s, "d", "1", std::nullopt));
  ASSERT_TRUE(states().Delete(s, "d", std::nullopt).has_value());
  auto seen_ = std::make_shared<Seen>();
  Seen& seen = *seen_;
  auto id = states().Watch(s, "", seen.observer(), seen.accepted());
  ASSERT_TRUE(id.has_value()) << id.error().text();
  // Update needs the latest revision of "b", which the Puts above did not keep.
  std::uint64_t b = states().Get(s, "b").value()->Revision;
  ASSERT_TRUE(states().Update(s, "b", "2", b).has_value());
  ASSERT_TRUE(states().Delete(s, "a", std::nullopt).has_value());
  ASSERT_TRUE(states().Create(s, "e", "1", std::nullopt).has_value());
  // Two standing entries, "accepted" and three changes.
  auto lines = seen.awaitLines(6);
  ASSERT_EQ(lines.size(), 6u);
  // The standing entries in any order, then the rest in the order written.
  std::sort(lines.begin(), lines.begin() + 2);
  // Only the first two lines were sorted, so an "accepted" that came too early or too late still
  // fails here.
  EXPECT_EQ(lines, (std::vector<std::string>{"a put 2 current", "b put 1 current", "accepted", "b put 2", "a delete",
                                             "e put 1"}));
  auto revisions = seen.revisions();
  // Index 2 is the placeholder for "accepted" and index 3 the first change, so the first pair
  // compared is 4 with 3. Standing entries are left out because they may come in any order.
  for (std::size_t i = 4; i < revisions.size(); ++i) EXPECT_GT(revisions[i], revisions[i - 1]);
}

TEST_P(StateBackendSuite, AWatchOfOneKeySeesThatKeyAlone) {
  std::string s = stateNamed("a");
  // "x.1" begins with the watched key, so a watch that matched by prefix would report it, both as
  // standing and as changed.
  ASSERT_TRUE(states().Put(s, "x.1", "1", std::nullopt));
  ASSERT_TRUE(states().Put(s, "x", "1", std::nullopt));
  auto seen_ = std::make_shared<Seen>();
  Seen& seen = *seen_;
  ASSERT_TRUE(states().Watch(s, "x", seen.observer(), seen.accepted()).has_value());
  ASSERT_TRUE(states().Put(s, "x.1", "2", std::nullopt));
  ASSERT_TRUE(states().Put(s, "y", "2", std::nullopt));
  ASSERT_TRUE(states().Put(s, "x", "2", std::nullopt));
  // The write of "x" comes last: once its line is there, lines for "x.1" or "y" would have come
  // before it.
  EXPECT_EQ(seen.awaitLines(3), (std::vector<std::string>{"x put 1 current", "accepted", "x put 2"}));
  // And a watch of a key never written starts with nothing standing.
  auto none_ = std::make_shared<Seen>();
  Seen& none = *none_;
  ASSERT_TRUE(states().Watch(s, "z", none.observer(), none.accepted()).has_value());
  ASSERT_TRUE(states().Put(s, "z", "1", std::nullopt));
  EXPECT_EQ(none.awaitLines(2), (std::vector<std::string>{"accepted", "z put 1"}));
}

TEST_P(StateBackendSuite, NothingReachesAnObserverAfterUnwatch) {
  std::string s = stateNamed("a");
  auto seen_ = std::make_shared<Seen>();
  Seen& seen = *seen_;
  auto id = states().Watch(s, "", seen.observer(), seen.accepted());
  ASSERT_TRUE(id.has_value());
  ASSERT_TRUE(states().Put(s, "a", "1", std::nullopt));
  // Waits for the first write to arrive, since Unwatch could otherwise cut it off and leave the
  // final comparison one line short.
  ASSERT_EQ(seen.awaitLines(2).size(), 2u);
  states().Unwatch(*id);
  ASSERT_TRUE(states().Put(s, "a", "2", std::nullopt));
  // A second watch sees the write, so the first one would have by now.
  auto later_ = std::make_shared<Seen>();
  Seen& later = *later_;
  ASSERT_TRUE(states().Watch(s, "", later.observer(), later.accepted()).has_value());
  ASSERT_TRUE(states().Put(s, "a", "3", std::nullopt));
  EXPECT_EQ(later.awaitLines(3), (std::vector<std::string>{"a put 2 current", "accepted", "a put 3"}));
  // Two lines are already there, so this returns at once with all that was recorded; a late "a put
  // 2" would make a third.
  EXPECT_EQ(seen.awaitLines(2), (std::vector<std::string>{"accepted", "a put 1"}));
}

TEST_P(StateBackendSuite, AWatchStartedWhileAWriterWritesEndsWithWhatTheStateHolds) {
  std::string s = stateNamed("a");
  constexpr int kKeys = 300, kRounds = 6;
  auto key = [](int i) { return "k" + std::to_string(i); };
  for (int i = 0; i < kKeys; ++i) ASSERT_TRUE(states().Put(s, key(i), "0", std::nullopt));
  // Each round writes every key and takes a third of them away again; a
  // watch starts in the middle of each round but the first, among writes of
  // keys it also finds standing.
  std::atomic<int> middles{0};
  // Declared after what it captures by reference, so its joining destructor runs before those go.
  std::jthread writer([&] {
    for (int round = 1; round <= kRounds; ++round) {
      for (int i = 0; i < kKeys; ++i) {
        // Counts in rounds 2 to 6, at key 150 of 300, and so reaches 5; the main thread starts
        // watch `w` once the count is at least `w`, for 1 to 5.
        if (i == kKeys / 2 && round > 1) ++middles;
        (void)states().Put(s, key(i), std::to_string(round), std::nullopt);
        // The keys taken away shift by round: in round 6 they are 0, 3, 6 and so on, which leaves
        // 200 keys standing with value "6".
        if ((i + round) % 3 == 0) (void)states().Delete(s, key(i), std::nullopt);
      }
    }
  });
  // One watcher's copy of the state, built from its changes alone. It is shared with the observer,
  // which may still be called while the main thread reads it.
  struct View {
    std::mutex mu;
    std::map<std::string, std::string> values;
    std::map<std::string, std::uint64_t> revisions;
    std::vector<std::string> backwards;  // a key handed over no newer than before
  };
  std::vector<std::shared_ptr<View>> views;
  for (int w = 1; w < kRounds; ++w) {
    while (middles < w) std::this_thread::yield();
    auto view = std::make_shared<View>();
    auto observe = [view](const Change& c) {
      std::lock_guard lock(view->mu);
      // Deletions are remembered here too, so an older put that arrives after one is caught. An
      // equal revision counts as backwards, which catches an entry handed over both as standing
      // and as a change.
      if (auto it = view->revisions.find(c.Key); it != view->revisions.end() && c.Revision <= it->second) {
        view->backwards.push_back(Show(c));
      }
      view->revisions[c.Key] = c.Revision;
      // Other operations, deletions included, take the key out of the copy.
      if (c.Op == "put") {
        view->values[c.Key] = c.Value;
      } else {
        view->values.erase(c.Key);
      }
    };
    // A watch that could not catch up with the writer in time (a loaded
    // machine) is asked again, as its users do; nothing reached it.
    auto id = states().Watch(s, "", observe, {});
    // Up to four attempts in all, with the same view, which is still empty after a failed one.
    for (int again = 0; !id && again < 3; ++again) id = states().Watch(s, "", observe, {});
    EXPECT_TRUE(id.has_value()) << id.error().text();
    if (id) views.push_back(view);
  }
  // After this nothing writes any more, so the keys and values read below are the final state.
  writer.join();

  std::map<std::string, std::string> stands;
  auto keys = states().Keys(s);
  ASSERT_TRUE(keys.has_value()) << keys.error().text();
  for (const auto& k : *keys) {
    auto entry = states().Get(s, k);
    ASSERT_TRUE(entry && *entry) << k;
    stands[k] = (*entry)->Value;
  }
  // Compares final contents and not the changes on the way, as the number of changes a watch sees
  // depends on when it started.
  for (std::size_t w = 0; w < views.size(); ++w) {
    View& view = *views[w];
    // The last changes may still be on their way, so a view gets up to 10 s to catch up, counted
    // anew for the next one.
    const auto until = std::chrono::steady_clock::now() + kOwedWithin;
    std::map<std::string, std::string> seen;
    do {
      std::this_thread::sleep_for(5ms);
      // Held only while copying and released before the next sleep, so the observer can go on
      // applying changes.
      std::lock_guard lock(view.mu);
      seen = view.values;
    } while (seen != stands && std::chrono::steady_clock::now() < until);
    EXPECT_EQ(seen, stands) << "watch " << w;
    std::lock_guard lock(view.mu);
    // The streamed text is evaluated only when the check fails, and then `backwards` has a first
    // element to show.
    EXPECT_TRUE(view.backwards.empty()) << "watch " << w << ": " << view.backwards.size()
                                        << " handed over after a newer one, first " << view.backwards.front();
  }
}

}  // namespace orvel::node::testing

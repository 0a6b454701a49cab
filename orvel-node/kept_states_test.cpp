// Kept states in memory: revisions, compare-and-set, lifetimes by a manual
// clock, and the order in which watches see entries and changes.
#include "orvel-node/kept_states.h"

#include <gtest/gtest.h>

namespace orvel::node {
namespace {

using namespace std::chrono_literals;

// The value comes last and is left out when empty: "m.s a put 2 current 1" is revision 2 with
// value 1, and a delete ends with its revision.
std::string Show(const Change& c) {
  return c.State + " " + c.Key + " " + c.Op + " " + std::to_string(c.Revision) + (c.Current ? " current" : "") +
         (c.Value.empty() ? "" : " " + c.Value);
}

class KeptStatesTest : public ::testing::Test {
 protected:
  ManualClock clock_;
  // Keeps a reference to clock_, which is therefore declared before it.
  KeptStates states{clock_};
  std::vector<std::string> seen_;
  KeptStates::Observer record = [this](const Change& c) { seen_.push_back(Show(c)); };
};

// In m.a the create, update and delete take 1, 2 and 3. The second delete takes none, so the next
// create gets 4, and the put of another key gets 5 from the same counter.
TEST_F(KeptStatesTest, RevisionsComeFromOneCounterPerStateThatOnlyGrows) {
  EXPECT_EQ(states.Create("m.a", "k", "1", std::nullopt).value(), 1u);
  EXPECT_EQ(states.Update("m.a", "k", "2", 1).value(), 2u);
  EXPECT_EQ(states.Create("m.b", "k", "1", std::nullopt).value(), 1u);  // another state counts on its own
  EXPECT_EQ(states.Delete("m.a", "k", std::nullopt).value(), std::optional<std::uint64_t>(3));
  EXPECT_EQ(states.Delete("m.a", "k", std::nullopt).value(), std::nullopt);  // nothing there: no revision taken
  EXPECT_EQ(states.Create("m.a", "k", "3", std::nullopt).value(), 4u);
  EXPECT_EQ(states.Put("m.a", "j", "null", std::nullopt).value(), 5u);
  auto e = states.Get("m.a", "j").value();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Value, "null");
  EXPECT_EQ(e->Revision, 5u);
}

TEST_F(KeptStatesTest, CreateOfAnExistingKeyAndStaleUpdatesAreRefused) {
  ASSERT_TRUE(states.Create("m.s", "k", R"({"a": 1.50})", std::nullopt));
  auto again = states.Create("m.s", "k", "2", std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_TRUE(is(again.error(), ErrKeyExists));
  // The latest revision of k is 1, so 0 is too old and 2 too new. The missing key is refused at 0
  // as well as at 1, which shows that no revision turns an update into a create.
  struct Case {
    const char* key;
    std::uint64_t revision;
  } stale[] = {{"k", 0}, {"k", 2}, {"missing", 0}, {"missing", 1}};
  for (const auto& c : stale) {
    auto u = states.Update("m.s", c.key, "3", c.revision);
    ASSERT_FALSE(u) << c.key << " " << c.revision;
    EXPECT_TRUE(is(u.error(), ErrNotLatest));
  }
  auto e = states.Get("m.s", "k").value();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Value, R"({"a": 1.50})");  // byte for byte, and untouched by the refusals
  EXPECT_EQ(e->Revision, 1u);
}

TEST_F(KeptStatesTest, ADeleteOnARevisionHappensOnlyWhenThatIsTheLatest) {
  ASSERT_TRUE(states.Put("m.s", "k", "1", std::nullopt));  // revision 1
  ASSERT_TRUE(states.Put("m.s", "k", "2", std::nullopt));  // revision 2
  ASSERT_TRUE(states.Watch("m.s", "", record, nullptr));
  // The watch has just handed over k as a current entry; clearing that leaves only what the
  // deletes cause.
  seen_.clear();
  // With k at revision 2 these are one too old, one too new, a missing key and a missing state,
  // the last two with a number that would fit k.
  struct Case {
    const char* state;
    const char* key;
    std::uint64_t revision;
  } stale[] = {{"m.s", "k", 1}, {"m.s", "k", 3}, {"m.s", "missing", 2}, {"m.none", "k", 2}};
  for (const auto& c : stale) {
    auto d = states.Delete(c.state, c.key, c.revision);
    ASSERT_FALSE(d) << c.state << " " << c.key << " " << c.revision;
    EXPECT_TRUE(is(d.error(), ErrNotLatest));
  }
  EXPECT_TRUE(seen_.empty());  // refusals change nothing
  EXPECT_EQ(states.Get("m.s", "k").value()->Revision, 2u);

  // The delete gets 3, right after the second put, so the four refusals took no number.
  EXPECT_EQ(states.Delete("m.s", "k", 2).value(), std::optional<std::uint64_t>(3));
  EXPECT_EQ(seen_, (std::vector<std::string>{"m.s k delete 3"}));
  EXPECT_FALSE(states.Get("m.s", "k").value());
}

TEST_F(KeptStatesTest, KeysAreSortedAndMissingThingsAreEmpty) {
  // Written out of order, so the sorted answer below cannot come from the order of writing.
  for (const char* k : {"b", "a", "c"}) ASSERT_TRUE(states.Put("m.s", k, "1", std::nullopt));
  (void)states.Delete("m.s", "c", std::nullopt);
  EXPECT_EQ(states.Keys("m.s").value(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(states.Keys("m.none").value().empty());
  EXPECT_FALSE(states.Get("m.none", "a").value());
  EXPECT_FALSE(states.Get("m.s", "c").value());
}

TEST_F(KeptStatesTest, EntriesGoWhenTheirLifetimeRunsOutAndWatchersSeeExpire) {
  bool poked = false;
  states.SetDeadlineHook([&] { poked = true; });
  ASSERT_TRUE(states.Create("m.s", "t", "1", 90s));
  // The hook ran within Create, without any time passing.
  EXPECT_TRUE(poked);
  ASSERT_TRUE(states.Create("m.s", "u", "1", 10s));
  ASSERT_TRUE(states.Put("m.s", "forever", "1", std::nullopt));
  // u was written after t but is due sooner, and NextExpiry goes by the deadline.
  EXPECT_EQ(states.NextExpiry(), clock_.Now() + 10s);
  ASSERT_TRUE(states.Watch("m.s", "", record, nullptr));
  seen_.clear();

  // At 89s u is long due and t is one second short. The three writes took revisions 1 to 3, so the
  // expiry of u takes 4.
  clock_.Advance(89s);
  EXPECT_EQ(states.Keys("m.s").value(), (std::vector<std::string>{"forever", "t"}));  // reading finds u due
  EXPECT_EQ(seen_, (std::vector<std::string>{"m.s u expire 4"}));
  // Now exactly 90s have passed: t goes at its deadline, not after it, and takes 5.
  clock_.Advance(1s);
  states.ExpireDue();
  EXPECT_EQ(seen_, (std::vector<std::string>{"m.s u expire 4", "m.s t expire 5"}));
  EXPECT_FALSE(states.Get("m.s", "t").value());
  // The entry "forever" is still there but has no deadline to report.
  EXPECT_EQ(states.NextExpiry(), std::nullopt);
}

TEST_F(KeptStatesTest, WritingAKeyAgainEndsItsLifetime) {
  ASSERT_TRUE(states.Create("m.s", "t", "1", 5s));
  // The update names no lifetime, so the 5s of the create no longer count and the entry is there
  // an hour later.
  ASSERT_TRUE(states.Update("m.s", "t", "2", 1));
  clock_.Advance(1h);
  EXPECT_TRUE(states.Get("m.s", "t").value());
  (void)states.Delete("m.s", "t", std::nullopt);
  ASSERT_TRUE(states.Create("m.s", "t", "3", 5s));
  // The old deadline at 5s has to leave the set with this write; were it kept, the entry would be
  // gone at the 30s check. The second step reaches 60s, the new deadline itself.
  ASSERT_TRUE(states.Put("m.s", "t", "4", 60s));  // a new lifetime replaces the old one
  clock_.Advance(30s);
  EXPECT_TRUE(states.Get("m.s", "t").value());
  clock_.Advance(30s);
  EXPECT_FALSE(states.Get("m.s", "t").value());
}

TEST_F(KeptStatesTest, AWatchGetsTheCurrentEntriesThenItsAcceptanceThenLaterChanges) {
  // b takes revision 1 and a takes 2, yet the watch hands over a first: current entries come in
  // the order of their keys, not of their revisions.
  ASSERT_TRUE(states.Put("m.s", "b", "2", std::nullopt));
  ASSERT_TRUE(states.Put("m.s", "a", "1", std::nullopt));
  ASSERT_TRUE(states.Put("m.other", "a", "9", std::nullopt));
  // The acceptance is recorded in the same list as the changes, so the list shows its place
  // between current entries and later ones.
  auto id = states.Watch("m.s", "", record, [&] { seen_.push_back("accepted"); }).value();
  std::vector<std::string> onlyA;
  ASSERT_TRUE(states.Watch("m.s", "a", [&](const Change& c) { onlyA.push_back(Show(c)); }, nullptr));
  ASSERT_TRUE(states.Put("m.s", "c", "3", std::nullopt));
  // Revision 2 is what a got in m.s; the a of m.other counts separately.
  ASSERT_TRUE(states.Update("m.s", "a", "10", 2));
  (void)states.Delete("m.s", "b", std::nullopt);
  // Neither watch may see this, as both are on m.s.
  ASSERT_TRUE(states.Put("m.other", "z", "1", std::nullopt));
  EXPECT_EQ(seen_, (std::vector<std::string>{"m.s a put 2 current 1", "m.s b put 1 current 2", "accepted",
                                             "m.s c put 3 3", "m.s a put 4 10", "m.s b delete 5"}));
  EXPECT_EQ(onlyA, (std::vector<std::string>{"m.s a put 2 current 1", "m.s a put 4 10"}));
  states.Unwatch(id);
  ASSERT_TRUE(states.Put("m.s", "d", "4", std::nullopt));
  // The six lines compared above; the put of d would have been the seventh.
  EXPECT_EQ(seen_.size(), 6u);
}

TEST_F(KeptStatesTest, TheObserverSeesEveryChangeButNotCurrentEntries) {
  states.Observe(record);
  ASSERT_TRUE(states.Put("m.s", "a", "1", std::nullopt));
  // This watch is handed a as a current entry, and the observer must not hear of it: its list goes
  // straight from the put to the delete.
  ASSERT_TRUE(states.Watch("m.s", "", [](const Change&) {}, nullptr));
  (void)states.Delete("m.s", "a", std::nullopt);
  EXPECT_EQ(seen_, (std::vector<std::string>{"m.s a put 1 1", "m.s a delete 2"}));
}

}  // namespace
}  // namespace orvel::node

// etcd's own cases beside the shared suite: the mapping other tools read,
// a compacted watch, a write whose answer was lost, a cluster without a
// leader.
#include "orvel-node/etcd/etcd_states.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "orvel-node/etcd/etcd_faults.h"
#include "orvel-node/etcd/keyspace.h"
#include "orvel-node/etcd/testing/etcd_cluster.h"

namespace orvel::node::etcd {
namespace {

using namespace std::chrono_literals;
using testing::EtcdCluster;

// What a watch was handed, one line per change ("k put 1", "k delete").
class Lines {
 public:
  // Appends the line and its revision under one lock, so index i in both lists is the same change.
  // A change without a value gives just "k delete", with no trailing space.
  StateBackend::Observer observer() {
    return [this](const Change& c) {
      std::lock_guard lock(mu_);
      lines_.push_back(c.Key + " " + c.Op + (c.Value.empty() ? "" : " " + c.Value));
      revisions_.push_back(c.Revision);
      changed_.notify_all();
    };
  }
  // Returns the whole list once it has n lines, or whatever has come when the time runs out. It
  // never fails by itself, so callers must compare the size or the contents; the list may also
  // hold more than n.
  std::vector<std::string> await(std::size_t n, std::chrono::seconds within = 10s) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, within, [&] { return lines_.size() >= n; });
    return lines_;
  }
  std::vector<std::uint64_t> revisions() {
    std::lock_guard lock(mu_);
    return revisions_;
  }

 private:
  // Guards both lists: the observer runs on a thread of the watch while the test reads them from
  // its own.
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<std::uint64_t> revisions_;
};

// The parsed endpoints replace whatever `client` held in that field; its other options go through
// untouched. A bad endpoint list comes back as a failed Result, as a failed connect does, so a
// test can expect either.
Result<std::unique_ptr<EtcdStates>> statesOn(const std::string& endpoints, ClientOptions client = {}) {
  auto parsed = EtcdClient::ParseEndpoints(endpoints);
  if (!parsed) return Fail(parsed.error());
  EtcdOptions options;
  options.Client = std::move(client);
  options.Client.Endpoints = *parsed;
  return EtcdStates::Connect(options);
}

// The etcd version of a key (how many writes it had since it was made).
std::int64_t versionOf(EtcdStates& states, const std::string& key) {
  etcdserverpb::RangeRequest request;
  request.set_key(key);
  etcdserverpb::RangeResponse response;
  // Reads the key straight from etcd, past EtcdStates. A failed read and a missing key both give
  // 0, which no living key has, since etcd counts from 1 at creation.
  if (!states.Client().Range(request, &response).ok() || response.kvs().empty()) return 0;
  return response.kvs(0).version();
}

// Tests on the shared cluster see each other's data, so each takes a state name of its own:
// "etcd-test.s1", then "etcd-test.s2".
std::atomic<int> nextState{1};
std::string freshState() { return "etcd-test.s" + std::to_string(nextState++); }

TEST(EtcdKeyspace, AStateIsAPrefixEndingWithItsSeparatorAndItsRangeHoldsItsLifetimes) {
  auto keys = KeysFor("/orvel/", "orvel-conditions.conditions");
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(keys->Entry("a.b"), "/orvel/orvel-conditions/conditions/a.b");
  EXPECT_EQ(keys->Lifetime("a.b"), "/orvel/orvel-conditions/conditions.lifetime/a.b");
  // std::string compares byte by byte, as etcd orders its keys. After the common "conditions" come
  // '.', then '/', then '0', which are neighbours in ASCII, so the lifetimes sort before the
  // entries and both lie inside the range.
  EXPECT_LT(keys->Begin, keys->Lifetimes);
  EXPECT_LT(keys->Lifetimes, keys->Entries);
  EXPECT_LT(keys->Entries, keys->End);
  // A state whose name begins with this one's lies outside the range.
  auto longer = KeysFor("/orvel/", "orvel-conditions.conditions0");
  ASSERT_TRUE(longer.has_value());
  // The longer name's entries start with "/orvel/orvel-conditions/conditions0/", which is End plus
  // one more byte. It therefore sorts after End, and End itself is not part of the range.
  EXPECT_GE(longer->Entries, keys->End);
  EXPECT_FALSE(KeysFor("/orvel", "m.s").has_value());
  EXPECT_FALSE(KeysFor("/orvel/", "m.s/x").has_value());
  EXPECT_EQ(RangeEnd("a/"), "a0");
  EXPECT_EQ(DeadlineOf(LifetimeText(1767465600123)), 1767465600123);
  // The head and the closing brace match here, so it is the number between them that is refused.
  EXPECT_EQ(DeadlineOf("{\"deadline-ms\":x}"), std::nullopt);
}

TEST(EtcdEndpoints, AreHttpOrHttpsHostAndPort) {
  auto two = EtcdClient::ParseEndpoints("http://127.0.0.1:2379, http://h:2380/");
  ASSERT_TRUE(two.has_value()) << two.error().text();
  // The blank after the comma and the trailing slash are gone from the parsed list, so equal
  // members compare equal however they were typed.
  EXPECT_EQ(*two, (std::vector<std::string>{"http://127.0.0.1:2379", "http://h:2380"}));
  // In turn: nothing at all, no scheme, a foreign scheme, no port, an empty port, and a path after
  // the port.
  for (const char* bad : {"", "127.0.0.1:2379", "nats://h:1", "http://h", "http://h:", "http://h:1/x"}) {
    EXPECT_FALSE(EtcdClient::ParseEndpoints(bad).has_value()) << bad;
  }
}

TEST(EtcdStates, AWriteWhoseAnswerWasLostIsReadBackAndToldAsWrittenOnce) {
  if (std::string why = EtcdCluster::NotInstalled(); !why.empty()) GTEST_SKIP() << why;
  auto cluster = testing::SharedEtcd();
  ASSERT_TRUE(cluster.has_value()) << cluster.error().text();
  std::atomic<bool> lose{false};
  ClientOptions client;
  // Yields true once each time the test arms it, because exchange clears the flag. Only one answer
  // is lost per armed call, so the requests that find out what happened still get theirs.
  client.LoseAnswer = [&lose] { return lose.exchange(false); };
  auto states = statesOn((*cluster)->Endpoints(), client);
  ASSERT_TRUE(states.has_value()) << states.error().text();
  EtcdStates& s = **states;
  const std::string state = freshState();
  // statesOn leaves the key prefix unset, so the entry lies under the default "/orvel/"; the two
  // must agree for versionOf to find the key.
  const std::string entry = KeysFor("/orvel/", state)->Entry("k");
  Lines seen;
  ASSERT_TRUE(s.Watch(state, "", seen.observer(), {}).has_value());

  lose = true;
  auto created = s.Create(state, "k", "1", std::nullopt);
  ASSERT_TRUE(created.has_value()) << created.error().text();
  // The revision told after the lost answer must be the one the value really stands at, since the
  // Update below uses it as its expected revision.
  EXPECT_EQ(s.Get(state, "k").value()->Revision, *created);
  EXPECT_EQ(versionOf(s, entry), 1);

  lose = true;
  auto updated = s.Update(state, "k", "2", *created);
  ASSERT_TRUE(updated.has_value()) << updated.error().text();
  EXPECT_EQ(s.Get(state, "k").value()->Revision, *updated);
  EXPECT_EQ(versionOf(s, entry), 2);

  lose = true;
  auto put = s.Put(state, "k", "3", std::nullopt);
  ASSERT_TRUE(put.has_value()) << put.error().text();
  // This Put names no expected revision, so sending it twice would succeed both times. Only the
  // version shows it: create, update and put make 3, a repeated put would make 4.
  EXPECT_EQ(versionOf(s, entry), 3);

  // A lost answer of a stale write is still its refusal.
  lose = true;
  // The Put above moved the key past *updated, so this revision is no longer the latest and the
  // write must be refused, whether or not its answer arrives.
  auto stale = s.Update(state, "k", "4", *updated);
  ASSERT_FALSE(stale.has_value());
  EXPECT_TRUE(is(stale.error(), ErrNotLatest)) << stale.error().text();

  lose = true;
  auto deleted = s.Delete(state, "k", *put);
  ASSERT_TRUE(deleted.has_value()) << deleted.error().text();
  EXPECT_EQ(s.Get(state, "k").value(), std::nullopt);

  // Comparing the whole list also shows that the refused "4" was not told and that no value came
  // twice before the delete.
  EXPECT_EQ(seen.await(4), (std::vector<std::string>{"k put 1", "k put 2", "k put 3", "k delete"}));
}

TEST(EtcdStates, AWatchWhoseRevisionWasCompactedHandsOnlyWhatChanged) {
  if (std::string why = EtcdCluster::NotInstalled(); !why.empty()) GTEST_SKIP() << why;
  auto cluster = testing::SharedEtcd();
  ASSERT_TRUE(cluster.has_value()) << cluster.error().text();
  // The watch's way back is held up while the state moves on and its
  // history is compacted.
  std::mutex mu;
  std::condition_variable released;
  bool holding = false;
  ClientOptions client;
  // Blocks the watch's thread for as long as `holding` is set. It starts out false, so the first
  // watch opens at once. The mutex, condition and flag are declared before `states` and so outlive
  // the thread that uses them.
  client.BeforeWatch = [&] {
    std::unique_lock lock(mu);
    released.wait(lock, [&] { return !holding; });
  };
  auto states = statesOn((*cluster)->Endpoints(), client);
  ASSERT_TRUE(states.has_value()) << states.error().text();
  EtcdStates& s = **states;
  const std::string state = freshState();
  for (const char* k : {"a", "b", "c"}) ASSERT_TRUE(s.Put(state, k, "1", std::nullopt).has_value());
  Lines seen;
  ASSERT_TRUE(s.Watch(state, "", seen.observer(), {}).has_value());
  // All three first values must have arrived before the stream is cut, so that every change made
  // below falls into the gap.
  ASSERT_EQ(seen.await(3).size(), 3u);

  {
    // Must come before InterruptWatches: otherwise the watch could open again at once and see the
    // next writes on a live stream, with no compaction in its way.
    std::lock_guard lock(mu);
    holding = true;
  }
  s.InterruptWatches();
  ASSERT_TRUE(s.Put(state, "a", "2", std::nullopt).has_value());
  ASSERT_TRUE(s.Put(state, "a", "3", std::nullopt).has_value());
  ASSERT_TRUE(s.Delete(state, "b", std::nullopt).has_value());
  ASSERT_TRUE(s.Put(state, "d", "1", std::nullopt).has_value());
  ASSERT_TRUE(s.Put(state, "x", "1", std::nullopt).has_value());
  auto last = s.Delete(state, "x", std::nullopt);
  ASSERT_TRUE(last.has_value() && last->has_value());
  // If c was written at revision 10, the watch wants to resume at 11 while the six writes above
  // took 11 to 16. Compacting at 16 drops the history it needs and forces a fresh read of the
  // range. The double dereference goes through the Result and then the optional revision.
  ASSERT_TRUE(s.Client().Compact(static_cast<std::int64_t>(**last)).ok());
  {
    std::lock_guard lock(mu);
    holding = false;
  }
  // Called after the lock is released, so the woken hook can take it at once; the hook checks
  // `holding` again before it goes on.
  released.notify_all();
  // c stood unchanged and x came and went: neither is told; a's last value
  // alone is. Then the watch goes on as before.
  ASSERT_EQ(seen.await(6).size(), 6u);
  ASSERT_TRUE(s.Put(state, "e", "1", std::nullopt).has_value());
  // "b delete" follows "d put 1" although b was deleted first: changes found by a fresh read come
  // as the puts, then the deletes, not in the order they were made.
  EXPECT_EQ(seen.await(7), (std::vector<std::string>{"a put 1", "b put 1", "c put 1", "a put 3", "d put 1",
                                                      "b delete", "e put 1"}));
  auto revisions = seen.revisions();
  // Starts with the pair 3 and 4, the first two changes told after the compaction. b's delete must
  // carry a higher revision than d's put, so it cannot be the one b was really deleted at.
  for (std::size_t i = 4; i < revisions.size(); ++i) EXPECT_GT(revisions[i], revisions[i - 1]);
}

TEST(EtcdStates, WritesGoOnWhenTheLeaderDiesFailAsNoRespondersWithoutAMajorityAndTheWatchLosesNothing) {
  if (std::string why = EtcdCluster::NotInstalled(); !why.empty()) GTEST_SKIP() << why;
  // A cluster of its own, because members are killed here. The empty AutoCompaction leaves etcd's
  // compaction flags out, so the history the watch resumes from stays whole.
  auto cluster = EtcdCluster::Start({.Members = 3, .AutoCompaction = ""});
  ASSERT_TRUE(cluster.has_value()) << cluster.error().text();
  ClientOptions client;
  client.TryWait = 700ms;
  client.Patience = 2s;
  auto states = statesOn((*cluster)->Endpoints(), client);
  ASSERT_TRUE(states.has_value()) << states.error().text();
  EtcdStates& s = **states;
  const std::string state = freshState();
  Lines seen;
  ASSERT_TRUE(s.Watch(state, "", seen.observer(), {}).has_value());

  // A writer that asks again on a refusal that passes, as the module's
  // library does; every write it was told done is counted.
  std::vector<std::string> acknowledged;
  // Tries at least once, since the deadline is looked at only after a refusal, and may overrun
  // `within` by the length of one Put. A write is noted only when Put reports success.
  auto write = [&](int n, std::chrono::seconds within) {
    auto until = std::chrono::steady_clock::now() + within;
    for (;;) {
      auto put = s.Put(state, "k" + std::to_string(n), std::to_string(n), std::nullopt);
      if (put) {
        acknowledged.push_back("k" + std::to_string(n) + " put " + std::to_string(n));
        return true;
      }
      EXPECT_NE(put.error().text().find("no responders"), std::string::npos) << put.error().text();
      if (std::chrono::steady_clock::now() >= until) return false;
    }
  };
  for (int n = 0; n < 20; ++n) ASSERT_TRUE(write(n, 1s));
  // Asked for right before the kill, so that the member killed is the one leading and the other
  // two must elect a new leader.
  auto leader = (*cluster)->Leader();
  ASSERT_TRUE(leader.has_value()) << leader.error().text();
  ASSERT_TRUE((*cluster)->Kill(*leader).ok());
  auto killed = std::chrono::steady_clock::now();
  for (int n = 20; n < 40; ++n) ASSERT_TRUE(write(n, 10s)) << "write " << n;
  // The limit is for all twenty writes together, election included, while each write alone was
  // also allowed 10s.
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 10s);

  // One of two left: no majority, no leader.
  int other = (*leader + 1) % 3;
  ASSERT_TRUE((*cluster)->Kill(other).ok());
  // Goes to Put directly and not through `write`, so it is neither retried nor counted among the
  // acknowledged writes.
  auto refused = s.Put(state, "lost", "1", std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(is(refused.error(), ErrNoMember)) << refused.error().text();
  EXPECT_NE(refused.error().text().find("no responders"), std::string::npos);

  // Two of three members are a majority again, so writes must pass before the old leader is back.
  ASSERT_TRUE((*cluster)->Restart(other).ok());
  for (int n = 40; n < 50; ++n) ASSERT_TRUE(write(n, 15s)) << "write " << n;
  ASSERT_TRUE((*cluster)->Restart(*leader).ok());

  // Every acknowledged write reached the watch, in order, once; the write
  // refused without a majority may have been applied when the majority
  // came back, and then comes too.
  auto lines = seen.await(acknowledged.size() + 1, 5s);
  // The wait above asks for 51 lines where 50 writes were acknowledged, so a late "lost put 1" or
  // a line told twice has five seconds to show up. Running out of that time is no failure.
  std::erase(lines, "lost put 1");
  EXPECT_EQ(lines, acknowledged);
  auto revisions = seen.revisions();
  // Each put is a revision of its own, so an equal pair would mean one change told twice and a
  // falling pair a change told out of order.
  for (std::size_t i = 1; i < revisions.size(); ++i) EXPECT_GT(revisions[i], revisions[i - 1]);
}

TEST(EtcdStates, AUserOfTheClusterWritesAndReadsWithItsTokenAndNobodyElseDoes) {
  if (std::string why = EtcdCluster::NotInstalled(); !why.empty()) GTEST_SKIP() << why;
  // Not the shared cluster: once authentication is on, the other tests' clients, which have no
  // user, would be refused.
  auto cluster = EtcdCluster::Start();
  ASSERT_TRUE(cluster.has_value()) << cluster.error().text();
  // The root user, then authentication on.
  {
    auto channel = grpc::CreateChannel((*cluster)->Endpoint(0).substr(7), grpc::InsecureChannelCredentials());
    auto auth = etcdserverpb::Auth::NewStub(channel);
    // A ClientContext serves a single call, hence one for each of the three.
    grpc::ClientContext add, grant, enable;
    etcdserverpb::AuthUserAddRequest user;
    user.set_name("root");
    user.set_password("a secret of root's");
    etcdserverpb::AuthUserAddResponse added;
    ASSERT_TRUE(auth->UserAdd(&add, user, &added).ok());
    etcdserverpb::AuthUserGrantRoleRequest role;
    role.set_user("root");
    role.set_role("root");
    etcdserverpb::AuthUserGrantRoleResponse granted;
    ASSERT_TRUE(auth->UserGrantRole(&grant, role, &granted).ok());
    etcdserverpb::AuthEnableResponse enabled;
    // Has to come last: etcd turns authentication on only when a root user with the root role
    // exists.
    ASSERT_TRUE(auth->AuthEnable(&enable, {}, &enabled).ok());
  }
  const std::string passwordFile = (*cluster)->Folder() + "/password";
  // The temporary stream is closed at the end of this statement, so the file is complete before a
  // client reads it. Its final newline is not part of the password set above, and the login must
  // work all the same.
  std::ofstream(passwordFile) << "a secret of root's\n";
  ClientOptions asRoot;
  asRoot.User = "root";
  asRoot.PasswordFile = passwordFile;
  auto root = statesOn((*cluster)->Endpoints(), asRoot);
  ASSERT_TRUE(root.has_value()) << root.error().text();
  const std::string state = freshState();
  auto created = (*root)->Create(state, "k", "1", std::nullopt);
  ASSERT_TRUE(created.has_value()) << created.error().text();
  EXPECT_EQ((*root)->Get(state, "k").value()->Value, "1");

  // Connecting without a user succeeds even here; the refusal comes with the first read.
  auto nobody = statesOn((*cluster)->Endpoints());
  ASSERT_TRUE(nobody.has_value()) << nobody.error().text();
  auto refused = (*nobody)->Get(state, "k");
  ASSERT_FALSE(refused.has_value());
  // Refused, not passing: the module is told at once, not asked to retry.
  EXPECT_FALSE(is(refused.error(), ErrNoMember)) << refused.error().text();
  EXPECT_EQ(refused.error().text().find("no responders"), std::string::npos) << refused.error().text();

  ClientOptions missing;
  missing.User = "root";
  missing.PasswordFile = (*cluster)->Folder() + "/no-such-file";
  // A password file that cannot be read fails the connect itself, before any state is used.
  EXPECT_FALSE(statesOn((*cluster)->Endpoints(), missing).has_value());
}

}  // namespace
}  // namespace orvel::node::etcd

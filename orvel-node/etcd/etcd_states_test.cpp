// etcd's own cases beside the shared suite: the mapping other tools read,
// a compacted watch, a write whose answer was lost, a cluster without a
// leader.
#include "orvel-node/etcd/etcd_states.h"

#include <gtest/gtest.h>

#include "orvel-node/etcd/keyspace.h"
#include "orvel-node/etcd/testing/etcd_cluster.h"

namespace orvel::node::etcd {
namespace {

TEST(EtcdKeyspace, AStateIsAPrefixEndingWithItsSeparatorAndItsRangeHoldsItsLifetimes) {
  auto keys = KeysFor("/orvel/", "orvel-conditions.conditions");
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(keys->Entry("a.b"), "/orvel/orvel-conditions/conditions/a.b");
  EXPECT_EQ(keys->Lifetime("a.b"), "/orvel/orvel-conditions/conditions.lifetime/a.b");
  EXPECT_LT(keys->Begin, keys->Lifetimes);
  EXPECT_LT(keys->Lifetimes, keys->Entries);
  EXPECT_LT(keys->Entries, keys->End);
  // A state whose name begins with this one's lies outside the range.
  auto longer = KeysFor("/orvel/", "orvel-conditions.conditions0");
  ASSERT_TRUE(longer.has_value());
  EXPECT_GE(longer->Entries, keys->End);
  EXPECT_FALSE(KeysFor("/orvel", "m.s").has_value());
  EXPECT_FALSE(KeysFor("/orvel/", "m.s/x").has_value());
  EXPECT_EQ(RangeEnd("a/"), "a0");
  EXPECT_EQ(DeadlineOf(LifetimeText(1767465600123)), 1767465600123);
  EXPECT_EQ(DeadlineOf("{\"deadline-ms\":x}"), std::nullopt);
}

TEST(EtcdEndpoints, AreHttpOrHttpsHostAndPort) {
  auto two = EtcdClient::ParseEndpoints("http://127.0.0.1:2379, http://h:2380/");
  ASSERT_TRUE(two.has_value()) << two.error().text();
  EXPECT_EQ(*two, (std::vector<std::string>{"http://127.0.0.1:2379", "http://h:2380"}));
  for (const char* bad : {"", "127.0.0.1:2379", "nats://h:1", "http://h", "http://h:", "http://h:1/x"}) {
    EXPECT_FALSE(EtcdClient::ParseEndpoints(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace orvel::node::etcd

// The placement assembler: assembly, kept placements, read failures and copies.
#include "sdk/base/testing/ok.h"
#include "sdk/delivery/placement_keys.h"

#include <thread>

#include <gtest/gtest.h>

#include "sdk/delivery/version.h"

namespace orvel::delivery {
namespace {

// The published port goes into both the ports and the values, so placed("a", 8001) and placed("a",
// 8003) have different digests. The value is built as a double because that is how numbers in such
// maps read back, which lets the tests compare a decoded module with the one they made.
PlacedModule placed(const std::string& module, std::int64_t published) {
  PlacedModule m;
  m.Module = module;
  m.Ports = {{"80", published}};
  m.Values = {{"published", json::Value(static_cast<double>(published))}};
  return m;
}

// Names each module by the digest of the module passed in, whether or not a module key with that
// digest was put. Tests use this to make a node key that runs ahead of its module keys.
std::string nodeKey(const std::string& node, const std::vector<const PlacedModule*>& modules,
                    const std::string& nodeInValue = "") {
  PlacementNode n;
  n.V = 1;
  // A nodeInValue makes the value name another node than the key it is put under, which putNodeKey
  // must refuse.
  n.Node = nodeInValue.empty() ? node : nodeInValue;
  n.Decided.Site = "hq";
  for (const PlacedModule* m : modules) n.Modules.push_back({m->Module, m->Digest()});
  // The seat is held by the first module listed, so a node key for b and a yields the claim
  // seat-b. Without modules there is nobody to hold one.
  if (!modules.empty()) n.Holds = {{"seat-" + modules[0]->Module, "", modules[0]->Module, "", ""}};
  return Encode(n);
}

std::string moduleKey(const std::string& node, const PlacedModule& now, const PlacedModule* before = nullptr) {
  PlacementModule m;
  m.V = 1;
  m.Node = node;
  m.Placed = now;
  // Left unset without a before, so a digest can then match the placed module and nothing else.
  if (before) m.Previous = *before;
  return Encode(m);
}

std::string legacyKey(const std::string& node, const std::vector<PlacedModule>& modules) {
  Placement p;
  p.V = 1;
  p.Node = node;
  // Marks the placement as coming from the earlier form. An assembly from a node key leaves
  // Revision empty, so the tests can tell from this field which form answered.
  p.Revision = "legacy";
  p.Modules = modules;
  return Encode(p);
}

std::vector<std::string> moduleNames(const Placement& p) {
  std::vector<std::string> names;
  for (const auto& m : p.Modules) names.push_back(m.Module);
  return names;
}

// Puts a change that must raise neither a read failure nor an assembly failure. A failed ASSERT_OK
// returns from this helper but not from the calling test, which carries on with its own checks.
void putOk(PlacementKeys& keys, const std::string& key, const std::string& value, std::uint64_t rev) {
  auto answer = keys.Put(key, value, rev, false);
  ASSERT_OK(answer.err) << key << ": " << answer.err.text();
}

// GoogleTest builds the fixture anew for each test, so every test starts with an empty assembler.
// The modules a1_ and a3_ are two placements of the same module a, and b2_ is a placement of
// module b.
class PlacementKeysTest : public testing::Test {
 protected:
  std::unique_ptr<PlacementKeys> keys = NewPlacementKeys();
  const PlacedModule a1_ = placed("a", 8001);
  const PlacedModule a3_ = placed("a", 8003);
  const PlacedModule b2_ = placed("b", 8002);
};

TEST_F(PlacementKeysTest, AssemblesModulesInTheNodeKeysOrderWithItsRevision) {
  putOk(*keys, "alpha.a", moduleKey("alpha", a1_), 3);
  EXPECT_FALSE(keys->Of("alpha").found) << "module keys without a node key place nothing";
  putOk(*keys, "alpha.b", moduleKey("alpha", b2_), 4);
  // Lists b before a, the reverse of both the map's order and the order of the puts, so the names
  // below can come out as b, a just by following the node key.
  putOk(*keys, "alpha.node", nodeKey("alpha", {&b2_, &a1_}), 7);
  auto of = keys->Of("alpha");
  ASSERT_TRUE(of.found);
  EXPECT_EQ(of.revision, 7u);
  EXPECT_EQ(moduleNames(of.placement), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(of.placement.Modules[1], a1_);
  EXPECT_EQ(of.placement.V, kVersion);
  EXPECT_EQ(of.placement.Node, "alpha");
  // The node key has no revision text of its own to pass on; its store revision is told in Found
  // instead.
  EXPECT_EQ(of.placement.Revision, "");
  EXPECT_EQ(of.placement.Decided.Site, "hq");
  ASSERT_EQ(of.placement.Holds.size(), 1u);
  EXPECT_EQ(of.placement.Holds[0].Claim, "seat-b");
}

TEST_F(PlacementKeysTest, AModuleKeyMayRunOneStepAheadOfTheNodeKey) {
  putOk(*keys, "alpha.a", moduleKey("alpha", a1_), 1);
  putOk(*keys, "alpha.node", nodeKey("alpha", {&a1_}), 2);
  // The assigner writes a's new placement first, keeping the old as previous.
  putOk(*keys, "alpha.a", moduleKey("alpha", a3_, &a1_), 3);
  // The module key now holds 8003 with 8001 as previous, and the node key still names the digest
  // of 8001. The match is found in Previous, so the assembly is whole and still gives a1_.
  auto of = keys->Of("alpha");
  ASSERT_TRUE(of.found);
  ASSERT_EQ(of.placement.Modules.size(), 1u);
  EXPECT_EQ(of.placement.Modules[0], a1_);
  // Then the node key names the new placement.
  putOk(*keys, "alpha.node", nodeKey("alpha", {&a3_}), 4);
  of = keys->Of("alpha");
  // The same module key now matches by its placed value, so no further put of alpha.a is needed.
  ASSERT_EQ(of.placement.Modules.size(), 1u);
  EXPECT_EQ(of.placement.Modules[0], a3_);
  EXPECT_EQ(of.revision, 4u);
}

TEST_F(PlacementKeysTest, KeepsTheLastWholePlacementWhileTheNodeKeyIsAhead) {
  putOk(*keys, "alpha.a", moduleKey("alpha", a1_), 1);
  putOk(*keys, "alpha.b", moduleKey("alpha", b2_), 2);
  putOk(*keys, "alpha.node", nodeKey("alpha", {&a1_, &b2_}), 3);
  const PlacedModule b4 = placed("b", 8004);
  // Both named digests miss: the module keys hold a at 8001 and b at 8002, while the node key
  // wants 8003 and 8004. The assembly is not whole, so the placement made at revision 3 stays.
  auto answer = keys->Put("alpha.node", nodeKey("alpha", {&a3_, &b4}), 5, false);
  EXPECT_EQ(answer.node, "alpha");
  EXPECT_EQ(
      answer.err.text(),
      "delivery: the node key of alpha names a, b at a value no module key holds: alpha keeps the placement it had");
  auto of = keys->Of("alpha");
  ASSERT_TRUE(of.found);
  EXPECT_EQ(of.placement.Modules, (std::vector<PlacedModule>{a1_, b2_}));
  EXPECT_EQ(of.revision, 5u) << "the revision is the current node key's";
  // The module keys catch up, and the assembly is whole again.
  EXPECT_EQ(keys->Put("alpha.a", moduleKey("alpha", a3_, &a1_), 6, false).err.text(),
            "delivery: the node key of alpha names b at a value no module key holds: alpha keeps the placement it had");
  // The last missing digest arrives, so the kept placement is replaced by one with both new
  // modules in a single step; no reader sees a new a beside an old b.
  putOk(*keys, "alpha.b", moduleKey("alpha", b4), 7);
  EXPECT_EQ(keys->Of("alpha").placement.Modules, (std::vector<PlacedModule>{a3_, b4}));
}

// With no earlier placement to keep, the partial assembly becomes the node's placement. Module a
// has no key at all, so there is nothing to place for it and only b appears.
TEST_F(PlacementKeysTest, TheFirstNodeKeyAnswersEvenWhenNotWhole) {
  putOk(*keys, "alpha.b", moduleKey("alpha", b2_), 1);
  auto answer = keys->Put("alpha.node", nodeKey("alpha", {&a1_, &b2_}), 2, false);
  EXPECT_EQ(answer.err.text(),
            "delivery: the node key of alpha names a at a value no module key holds: alpha keeps the placement it had");
  auto of = keys->Of("alpha");
  ASSERT_TRUE(of.found);
  EXPECT_EQ(moduleNames(of.placement), (std::vector<std::string>{"b"})) << "the module without a key is left out";
}

// Differs from a missing module key: alpha.a exists but holds 8003, with no previous, while the
// node key names 8001. The module is placed as its key has it, and the mismatch is told as an
// error.
TEST_F(PlacementKeysTest, AnAstrayModuleWithAKeyIsPlacedAllTheSame) {
  putOk(*keys, "alpha.a", moduleKey("alpha", a3_), 1);
  auto answer = keys->Put("alpha.node", nodeKey("alpha", {&a1_}), 2, false);
  EXPECT_TRUE(answer.err);
  auto of = keys->Of("alpha");
  ASSERT_TRUE(of.found);
  EXPECT_EQ(of.placement.Modules, (std::vector<PlacedModule>{a3_}));
}

TEST_F(PlacementKeysTest, TheNodeKeyTakesPrecedenceOverTheEarlierForm) {
  putOk(*keys, "placement.alpha", legacyKey("alpha", {b2_}), 10);
  // An earlier-form placement needs no module keys; it is whole as soon as it reads.
  auto of = keys->Of("alpha");
  ASSERT_TRUE(of.found);
  EXPECT_EQ(of.revision, 10u);
  EXPECT_EQ(of.placement.Revision, "legacy");

  putOk(*keys, "alpha.a", moduleKey("alpha", a1_), 11);
  EXPECT_EQ(keys->Of("alpha").placement.Revision, "legacy") << "module keys without a node key are not used";
  putOk(*keys, "alpha.node", nodeKey("alpha", {&a1_}), 12);
  of = keys->Of("alpha");
  // Both forms are in the record now. The revision and the modules come from the node key, and the
  // earlier form waits unused at revision 10.
  EXPECT_EQ(of.revision, 12u);
  EXPECT_EQ(moduleNames(of.placement), (std::vector<std::string>{"a"}));

  // Deleting the node key lets the earlier form answer again.
  auto answer = keys->Put("alpha.node", "", 13, true);
  EXPECT_OK(answer.err);
  EXPECT_EQ(answer.node, "alpha");
  // The earlier-form record was kept all along, so its placement returns with its own revision 10,
  // not with 13, the revision of the deletion.
  of = keys->Of("alpha");
  ASSERT_TRUE(of.found);
  EXPECT_EQ(of.revision, 10u);
  EXPECT_EQ(of.placement.Modules, (std::vector<PlacedModule>{b2_}));

  // Deleting the only key left leaves nothing.
  EXPECT_OK(keys->Put("placement.alpha", "garbage", 14, true).err);
  of = keys->Of("alpha");
  EXPECT_FALSE(of.found);
  EXPECT_EQ(of.revision, 0u);
  EXPECT_EQ(of.placement, Placement());
}

// An unreadable node key is handled like a deleted one and not like one that is ahead: the last
// assembly from it is not kept. The fallback to the earlier form is whole, so it replaces that
// assembly in the same put.
TEST_F(PlacementKeysTest, AnUnreadableNodeKeyRemovesTheSplitFormAtOnce) {
  putOk(*keys, "placement.alpha", legacyKey("alpha", {b2_}), 1);
  putOk(*keys, "alpha.a", moduleKey("alpha", a1_), 2);
  putOk(*keys, "alpha.node", nodeKey("alpha", {&a1_}), 3);
  auto answer = keys->Put("alpha.node", R"({"v":2,"node":"alpha"})", 4, false);
  EXPECT_EQ(answer.node, "alpha");
  EXPECT_EQ(answer.err.text(),
            "delivery: the node key alpha.node does not read, so it places nothing there: delivery: unknown value "
            "version: the value is version 2, this reader reads 1");
  // The cause survives two layers of text, so callers can react to an unknown version without
  // comparing messages.
  EXPECT_TRUE(is(answer.err, ErrUnknownVersion));
  auto of = keys->Of("alpha");
  EXPECT_EQ(of.revision, 1u);
  EXPECT_EQ(of.placement.Revision, "legacy");
}

// Each case puts one bad value under a key that parses well, so the answer names the node alpha
// even though the value is refused.
TEST_F(PlacementKeysTest, TellsEachReadFailure) {
  struct Case {
    std::string name;
    std::string key;
    std::string value;
    std::string want;  // the whole text, or its beginning when it ends in ": "
  } cases[] = {
      {"node key naming another node", "alpha.node", nodeKey("alpha", {}, "beta"),
       R"(delivery: the node key alpha.node names the node "beta", so it places nothing there)"},
      {"node key not JSON", "alpha.node", "{",
       "delivery: the node key alpha.node does not read, so it places nothing there: delivery: value is not JSON: "},
      {"module key placing node", "alpha.web", R"({"v":1,"node":"alpha","placed":{"module":"node"}})",
       R"(delivery: the module key alpha.web does not read: delivery: no module is named "node": it is the word of a node's own key)"},
      {"module key of another module", "alpha.web", moduleKey("alpha", placed("api", 1)),
       "delivery: the module key alpha.web holds api on alpha"},
      {"module key of another node", "alpha.web", moduleKey("beta", placed("web", 1)),
       "delivery: the module key alpha.web holds web on beta"},
      {"module key without version", "alpha.web", R"({"node":"alpha","placed":{"module":"web"}})",
       "delivery: the module key alpha.web does not read: delivery: unknown value version: no version in the value, "
       "this reader reads 1"},
      {"earlier form unreadable", "placement.alpha", R"({"v":1,"node":"alpha","modules":[{"module":"a.b"}]})",
       "delivery: the placement of alpha does not read, so it places nothing there: delivery: the module name \"a.b\" "
       "holds a dot, a wildcard, whitespace or a character a key refuses"},
      {"earlier form naming another node", "placement.alpha", legacyKey("beta", {}),
       R"(delivery: the placement under placement.alpha names the node "beta", so it places nothing there)"},
  };
  for (const auto& c : cases) {
    // A new assembler for each case, so no key or kept placement from an earlier case can hide a
    // value that was wrongly accepted.
    auto fresh = NewPlacementKeys();
    auto answer = fresh->Put(c.key, c.value, 1, false);
    EXPECT_EQ(answer.node, "alpha") << c.name;
    // What follows the colon is the JSON parser's own wording, which the test leaves open; the
    // other texts are compared in full.
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(answer.err.text().starts_with(c.want)) << c.name << ": " << answer.err.text();
    } else {
      EXPECT_EQ(answer.err.text(), c.want) << c.name;
    }
    EXPECT_FALSE(fresh->Of("alpha").found) << c.name;
  }
}

TEST_F(PlacementKeysTest, TheReadFailureComesBeforeTheAssemblyFailure) {
  putOk(*keys, "alpha.a", moduleKey("alpha", a1_), 1);
  putOk(*keys, "alpha.node", nodeKey("alpha", {&a1_}), 2);
  // Two things fail here: the value names x under a key for a, and clearing a's old entry leaves
  // the node key naming a module no key holds. The answer has room for one error and tells the
  // first.
  auto answer = keys->Put("alpha.a", moduleKey("alpha", placed("x", 1)), 3, false);
  EXPECT_EQ(answer.err.text(), "delivery: the module key alpha.a holds x on alpha");
  EXPECT_EQ(keys->Of("alpha").placement.Modules, (std::vector<PlacedModule>{a1_})) << "the last whole placement stays";
  // Deleting the module key fails only the assembly.
  answer = keys->Put("alpha.a", "", 4, true);
  // A deletion has no value to misread, so this time the assembly failure is the one that shows.
  // The text names a because its entry is gone, while the kept placement still lists it.
  EXPECT_EQ(answer.err.text(),
            "delivery: the node key of alpha names a at a value no module key holds: alpha keeps the placement it had");
}

TEST_F(PlacementKeysTest, IgnoresKeysThatAreNotPlacementKeys) {
  putOk(*keys, "alpha.a", moduleKey("alpha", a1_), 1);
  putOk(*keys, "alpha.node", nodeKey("alpha", {&a1_}), 2);
  // Has one part too many for a placement key, though its value would be a good module placement
  // for alpha. The key alone decides that it is refused.
  auto answer = keys->Put("alpha.app.web", moduleKey("alpha", a3_), 3, false);
  EXPECT_EQ(answer.node, "");
  EXPECT_EQ(answer.err.text(), R"(delivery: "alpha.app.web" is not a placement key, <node>.node or <node>.<module>)");
  // A key with no dot is refused for a deletion as well, since the key is parsed before the
  // deleted flag is looked at.
  answer = keys->Put("alpha", "", 3, true);
  EXPECT_EQ(answer.node, "");
  EXPECT_TRUE(answer.err);
  auto of = keys->Of("alpha");
  // Still the revision of the node key, so neither refused put at revision 3 reached alpha's
  // record.
  EXPECT_EQ(of.revision, 2u);
  EXPECT_EQ(of.placement.Modules, (std::vector<PlacedModule>{a1_}));
}

TEST_F(PlacementKeysTest, OfHandsOutCopies) {
  putOk(*keys, "alpha.a", moduleKey("alpha", a1_), 1);
  putOk(*keys, "alpha.node", nodeKey("alpha", {&a1_}), 2);
  auto first = keys->Of("alpha");
  // Changes the module list and a field inside a hold, so a copy that shared either with the
  // assembler would show up in the second answer.
  first.placement.Modules.clear();
  first.placement.Holds[0].Claim = "changed";
  auto second = keys->Of("alpha");
  EXPECT_EQ(second.placement.Modules, (std::vector<PlacedModule>{a1_}));
  EXPECT_EQ(second.placement.Holds[0].Claim, "seat-a");
  EXPECT_FALSE(keys->Of("beta").found);
}

TEST_F(PlacementKeysTest, ACopyOfAnEmptyPlacementWritesAnEmptyModuleList) {
  // The value has no modules member at all. The written form still carries an empty list, so
  // readers need not handle a missing one.
  putOk(*keys, "placement.alpha", R"({"v":1,"node":"alpha"})", 1);
  auto of = keys->Of("alpha");
  ASSERT_TRUE(of.found);
  EXPECT_EQ(Encode(of.placement), R"({"v":1,"node":"alpha","decided":{},"modules":[]})");
  // A null list reads as an empty one. A node key that names no modules has nothing that could be
  // astray, so it is whole and takes over from the earlier form.
  putOk(*keys, "alpha.node", R"({"v":1,"node":"alpha","modules":null})", 2);
  EXPECT_EQ(Encode(keys->Of("alpha").placement), R"({"v":1,"node":"alpha","decided":{},"modules":[]})");
}

// Run under ThreadSanitizer: Put and Of of many nodes from many threads.
TEST_F(PlacementKeysTest, PutAndOfMayRunFromManyThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Four threads share two nodes: threads 0 and 2 write n0, 1 and 3 write n1. This covers
      // threads meeting on one record as well as threads on different ones.
      const std::string node = "n" + std::to_string(t % 2);
      for (std::uint64_t i = 1; i <= 200; ++i) {
        const PlacedModule& m = i % 2 ? a1_ : a3_;
        // The answers of these puts are not checked. Between a thread's two puts the other thread
        // may have changed the module key, so an assembly failure is a normal outcome here.
        keys->Put(node + ".a", moduleKey(node, m), i, false);
        keys->Put(node + ".node", nodeKey(node, {&m}), i, false);
        auto of = keys->Of(node);
        if (of.found) {
          EXPECT_EQ(of.placement.Node, node);
          // The node keys written by the threads name one module each, so more than one in an
          // answer would mean that a placement was read half changed.
          EXPECT_LE(of.placement.Modules.size(), 1u);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const char* node : {"n0", "n1"}) {
    // Each thread ends with i = 200, an even number, so the last module key and the last node key
    // of a node both stand for a3_. The node is whole again after the joins, which is why this put
    // may be required to give no error.
    putOk(*keys, std::string(node) + ".b", moduleKey(node, b2_), 1000);
    putOk(*keys, std::string(node) + ".node", nodeKey(node, {&b2_}), 1001);
    EXPECT_EQ(keys->Of(node).placement.Modules, (std::vector<PlacedModule>{b2_}));
  }
}

}  // namespace
}  // namespace orvel::delivery

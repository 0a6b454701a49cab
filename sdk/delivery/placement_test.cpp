// Placement records: decoding with their checks, and the JSON form.
#include "sdk/base/testing/ok.h"
#include "sdk/delivery/placement.h"

#include <gtest/gtest.h>

#include "sdk/delivery/version.h"

namespace orvel::delivery {
namespace {

// Turns a result into one text, so that a table can hold success and failure in the same column:
// "ok", or the full error text.
template <class T>
std::string outcome(const Result<T>& r) {
  return r ? "ok" : r.error().text();
}

// A whole placement of node alpha with modules web and db, to which each
// case adds or changes one thing.
std::string placement(const std::string& node, const std::string& webExtra, const std::string& tail = "") {
  // The two extras go to different places: webExtra lands inside the module web, right after its
  // ports, and tail lands after the module list. Both must bring their own leading comma. A case
  // that passes ports gives that member a second time, and the expected texts show that the
  // entries of the later one are checked.
  return R"({"v":1,"node":")" + node +
         R"(","revision":"r1","decided":{"site":"hq"},"modules":[{"module":"web","ports":{"80":8080})" + webExtra +
         R"(},{"module":"db"}])" + tail + "}";
}

TEST(DecodePlacement, ReadsAWholePlacement) {
  auto p = DecodePlacement(R"({"v":1,"node":"alpha","revision":"r9",
    "decided":{"endpoint":"e","site":"hq","hub":true,"address":"10.0.0.1","public-domain":"x.org","account":"a",
      "account-home":"/a","agent-account":"g","agent-account-home":"/g","adopted":true,"taken":["t1"],
      "tunnel":{"interface":"wg0","unit":"u","config":"c","port":51820,"mtu":1420,"address":"10.1.0.1/24",
        "range":"10.1.0.0/16","public-key":"PK","peers":[{"public-key":"P1","address":"10.1.0.2"},{"public-key":"P2"}]},
      "peer-names":{"P1":"beta"}},
    "modules":[{"module":"web","ports":{"80":8080,"+443":8443},"bindings":{"store":{"node":"beta","module":"minio"}},
      "orvel-wide":{"n":1},"has-orvel-wide":true,"layer":{"l":[1,"x"]},"has-layer":true,
      "orvel-wide-values":{"o":null},"values":{"v":{"w":true}}}],
    "pins":{"vault":{"node":"beta","module":"vault"}},
    "holds":[{"claim":"web-seat","scope":"orvel","module":"web","site":"hq","kind":"k"}]})");
  // The text above fills nearly every member of the record, so a member that is lost or put in the
  // wrong field has a good chance of failing one of the checks below or the round trip.
  ASSERT_OK(p);
  EXPECT_EQ(p->Revision, "r9");
  ASSERT_TRUE(p->Decided.Tunnel);
  EXPECT_EQ(p->Decided.Tunnel->Port, 51820);
  ASSERT_EQ(p->Decided.Tunnel->Peers.size(), 2u);
  // The second peer has no address in the text; a missing optional member does not make the record
  // fail.
  EXPECT_EQ(p->Decided.Tunnel->Peers[1].PublicKey, "P2");
  EXPECT_EQ(p->Decided.PeerNames.at("P1"), "beta");
  ASSERT_EQ(p->Modules.size(), 1u);
  const PlacedModule& web = p->Modules[0];
  // The plus sign is part of the key and is kept as written, so the port must be looked up as +443
  // and not as 443.
  EXPECT_EQ(web.Ports.at("+443"), 8443);
  EXPECT_EQ(web.Bindings.at("store"), (Provider{"beta", "minio"}));
  EXPECT_TRUE(web.OrvelWide.at("n").is_number_float()) << "numbers of any-valued maps are doubles";
  // The expected text says 1.0 because the 1 in the placement is read as a double, also inside a
  // nested list.
  EXPECT_EQ(web.Layer.at("l"), json::Value::parse(R"([1.0,"x"])"));
  // A member that is null inside a map stays there as a null value; it is not dropped.
  EXPECT_TRUE(web.OrvelValues.at("o").is_null());
  EXPECT_EQ(p->Pins.at("vault"), (Provider{"beta", "vault"}));
  ASSERT_EQ(p->Holds.size(), 1u);
  EXPECT_EQ(p->Holds[0], (Holding{"web-seat", "orvel", "web", "hq", "k"}));

  // Writing and reading back gives the same placement.
  auto again = DecodePlacement(Encode(*p));
  ASSERT_OK(again);
  // Compares whole records, so it also covers the members that have no check of their own above.
  EXPECT_EQ(*again, *p);
}

// Port keys may have a plus sign and leading zeros, so +0065535 passes as 65535, while 0, 65536, a
// minus sign, a blank or no digits fail. The published side has the same range, 1 to 65535. The
// last case has both a bad module name and a bad pin and expects the module's error, which fixes
// the order of those two checks.
TEST(DecodePlacement, AppliesThePlacementCheckInOrder) {
  // The ending shared by the errors for a node name and a module name; each case puts its own
  // beginning in front.
  const std::string dotted = " holds a dot, a wildcard, whitespace or a character a key refuses";
  struct Case {
    std::string name;
    std::string json;
    // Compared as a whole text, so a change of wording in the decoder has to be made here too.
    std::string want;
  } cases[] = {
      {"good", placement("alpha", ""), "ok"},
      {"node named placement is fine in the earlier form", placement("placement", ""), "ok"},
      {"empty node", placement("", ""), "delivery: the node name is empty"},
      {"node with a dot", placement("a.b", ""), R"(delivery: the node name "a.b")" + dotted},
      {"module with a dot", R"({"v":1,"node":"alpha","modules":[{"module":"app.web"}]})",
       R"(delivery: the module name "app.web")" + dotted},
      {"module without a name", R"({"v":1,"node":"alpha","modules":[{}]})", "delivery: the module name is empty"},
      {"module twice", R"({"v":1,"node":"alpha","modules":[{"module":"db"},{"module":"web"},{"module":"db"}]})",
       "delivery: the placement of alpha names db twice"},
      {"port 0", placement("alpha", R"(,"ports":{"0":1})"),
       R"(delivery: web's port "0" on alpha is not a port number)"},
      {"port 65536", placement("alpha", R"(,"ports":{"65536":1})"),
       R"(delivery: web's port "65536" on alpha is not a port number)"},
      {"port web", placement("alpha", R"(,"ports":{"web":1})"),
       R"(delivery: web's port "web" on alpha is not a port number)"},
      {"port with no digits", placement("alpha", R"(,"ports":{"+":1})"),
       R"(delivery: web's port "+" on alpha is not a port number)"},
      {"empty port", placement("alpha", R"(,"ports":{"":1})"),
       R"(delivery: web's port "" on alpha is not a port number)"},
      {"negative port", placement("alpha", R"(,"ports":{"-80":1})"),
       R"(delivery: web's port "-80" on alpha is not a port number)"},
      {"huge port", placement("alpha", R"(,"ports":{"99999999999999999999999":1})"),
       R"(delivery: web's port "99999999999999999999999" on alpha is not a port number)"},
      {"port with a blank", placement("alpha", R"(,"ports":{" 80":1})"),
       R"(delivery: web's port " 80" on alpha is not a port number)"},
      {"port with a sign and zeros", placement("alpha", R"(,"ports":{"+0065535":1})"), "ok"},
      {"published on 0", placement("alpha", R"(,"ports":{"80":0})"),
       "delivery: web's port 80 on alpha is published on 0, which is not a port number"},
      {"published on 65536", placement("alpha", R"(,"ports":{"81":65536})"),
       "delivery: web's port 81 on alpha is published on 65536, which is not a port number"},
      {"binding without node", placement("alpha", R"(,"bindings":{"store":{"module":"minio"}})"),
       "delivery: web on alpha has a binding with no provision, node or module"},
      {"binding without provision", placement("alpha", R"(,"bindings":{"":{"node":"b","module":"minio"}})"),
       "delivery: web on alpha has a binding with no provision, node or module"},
      {"binding null", placement("alpha", R"(,"bindings":{"store":null})"),
       "delivery: web on alpha has a binding with no provision, node or module"},
      {"pin without module", placement("alpha", "", R"(,"pins":{"vault":{"node":"beta"}})"),
       "delivery: the placement of alpha has a pin with no provision, node or module"},
      {"hold of a module not placed", placement("alpha", "", R"(,"holds":[{"claim":"seat-x","module":"ghost"}])"),
       R"(delivery: the placement of alpha has ghost hold "seat-x", which is not a module placed there or names no seat)"},
      {"hold without claim", placement("alpha", "", R"(,"holds":[{"claim":"s","module":"db"},{"module":"web"}])"),
       R"(delivery: the placement of alpha has web hold "", which is not a module placed there or names no seat)"},
      {"modules before pins", R"({"v":1,"node":"alpha","modules":[{"module":"a.b"}],"pins":{"":{}}})",
       R"(delivery: the module name "a.b")" + dotted},
  };
  // The case name is printed on a failure, since the line number is the same for every case.
  for (const auto& c : cases) EXPECT_EQ(outcome(DecodePlacement(c.json)), c.want) << c.name;
}

// Stricter on names than the earlier form. A node called placement with a module alpha would have
// the module key placement.alpha, which is also the earlier-form key of the node alpha. A module
// called node on alpha would likewise have the key alpha.node, the node's own key. A module named
// twice and a module without a digest share one error text.
TEST(DecodePlacementNode, ChecksTheNodeAndTheModulesItNames) {
  struct Case {
    std::string name;
    std::string json;
    std::string want;
  } cases[] = {
      {"good", R"({"v":1,"node":"alpha","decided":{},"modules":[{"module":"web","digest":"0123456789abcdef"}]})", "ok"},
      {"no modules", R"({"v":1,"node":"alpha"})", "ok"},
      {"node named placement", R"({"v":1,"node":"placement","modules":[]})",
       R"(delivery: no node is named "placement": its placement keys would read as the form before)"},
      {"empty node", R"({"v":1,"modules":[]})", "delivery: the node name is empty"},
      {"module named node", R"({"v":1,"node":"alpha","modules":[{"module":"node","digest":"d"}]})",
       R"(delivery: no module is named "node": it is the word of a node's own key)"},
      {"module with a dot", R"({"v":1,"node":"alpha","modules":[{"module":"a.b","digest":"d"}]})",
       R"(delivery: the module name "a.b" holds a dot, a wildcard, whitespace or a character a key refuses)"},
      {"module twice",
       R"({"v":1,"node":"alpha","modules":[{"module":"web","digest":"d"},{"module":"web","digest":"e"}]})",
       "delivery: the node key of alpha names web twice or without a digest"},
      {"module without digest", R"({"v":1,"node":"alpha","modules":[{"module":"db","digest":"d"},{"module":"web"}]})",
       "delivery: the node key of alpha names web twice or without a digest"},
      {"version 2", R"({"v":2,"node":"alpha"})",
       "delivery: unknown value version: the value is version 2, this reader reads 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(DecodePlacementNode(c.json)), c.want) << c.name;
}

// Checks names and shapes but not port numbers: the good case has a port "x" published on 0 and a
// previous module with another name, and still reads. The shape is checked all the same, as the
// case with a port given as text shows.
TEST(DecodePlacementModule, ChecksTheNodeAndThePlacedModulesName) {
  struct Case {
    std::string name;
    std::string json;
    std::string want;
  } cases[] = {
      {"good", R"({"v":1,"node":"alpha","placed":{"module":"web","ports":{"x":0}},"previous":{"module":"other"}})",
       "ok"},
      {"placed named node", R"({"v":1,"node":"alpha","placed":{"module":"node"}})",
       R"(delivery: no module is named "node": it is the word of a node's own key)"},
      {"nothing placed", R"({"v":1,"node":"alpha"})", "delivery: the module name is empty"},
      {"node named placement", R"({"v":1,"node":"placement","placed":{"module":"web"}})",
       R"(delivery: no node is named "placement": its placement keys would read as the form before)"},
      {"placed as list", R"({"v":1,"node":"alpha","placed":[]})",
       R"(delivery: value does not fit its shape: json: the member "placed": json: an array is not an object)"},
      {"ports of text", R"({"v":1,"node":"alpha","placed":{"module":"web","ports":{"80":"8080"}}})",
       R"(delivery: value does not fit its shape: json: the member "placed": json: the member "ports": json: a text is not an integer)"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(DecodePlacementModule(c.json)), c.want) << c.name;
}

// Each level of nesting puts its member name in front of the error from below, so the text reads
// as a path from the outermost member to the bad one.
TEST(DecodePlacement, RefusesMembersOfTheWrongShapeInEveryNestedRecord) {
  // The beginning common to all cases; what follows is the path, then the kind found and the kind
  // wanted. For a list the path has the list's name but no position, so the bad second module is
  // reported in the same way as a bad first one would be.
  const std::string shape = "delivery: value does not fit its shape: json: the member ";
  struct Case {
    std::string name;
    std::string json;
    std::string want;
  } cases[] = {
      {"decided as list", R"({"v":1,"node":"a","decided":[]})",
       shape + R"("decided": json: an array is not an object)"},
      {"tunnel as text", R"({"v":1,"node":"a","decided":{"tunnel":"wg"}})",
       shape + R"("decided": json: the member "tunnel": json: a text is not an object)"},
      {"peers as object", R"({"v":1,"node":"a","decided":{"tunnel":{"peers":{}}}})",
       shape + R"("decided": json: the member "tunnel": json: the member "peers": json: an object is not an array)"},
      {"a peer's key a number", R"({"v":1,"node":"a","decided":{"tunnel":{"peers":[{},{"public-key":1}]}}})",
       shape + R"("decided": json: the member "tunnel": json: the member "peers": json: the member "public-key": )"
               "json: a number is not a text"},
      {"port a text", R"({"v":1,"node":"a","decided":{"tunnel":{"port":"51820"}}})",
       shape + R"("decided": json: the member "tunnel": json: the member "port": json: a text is not an integer)"},
      {"peer names a list", R"({"v":1,"node":"a","decided":{"peer-names":["x"]}})",
       shape + R"("decided": json: the member "peer-names": json: an array is not an object of texts)"},
      {"modules as object", R"({"v":1,"node":"a","modules":{}})",
       shape + R"("modules": json: an object is not an array)"},
      {"second module bad", R"({"v":1,"node":"a","modules":[{"module":"web"},{"module":7}]})",
       shape + R"("modules": json: the member "module": json: a number is not a text)"},
      {"a binding a list", R"({"v":1,"node":"a","modules":[{"module":"web","bindings":{"s":[]}}]})",
       shape + R"("modules": json: the member "bindings": json: an array is not an object)"},
      {"bindings a text", R"({"v":1,"node":"a","modules":[{"module":"web","bindings":"s"}]})",
       shape + R"("modules": json: the member "bindings": json: a text is not an object)"},
      {"values a list", R"({"v":1,"node":"a","modules":[{"module":"web","values":[1]}]})",
       shape + R"("modules": json: the member "values": json: an array is not an object)"},
      {"ports a list", R"({"v":1,"node":"a","modules":[{"module":"web","ports":[80]}]})",
       shape + R"("modules": json: the member "ports": json: an array is not an object)"},
      {"a pin's node a number", R"({"v":1,"node":"a","pins":{"p":{"node":1}}})",
       shape + R"("pins": json: the member "node": json: a number is not a text)"},
      {"holds as object", R"({"v":1,"node":"a","holds":{}})", shape + R"("holds": json: an object is not an array)"},
      {"revision a number", R"({"v":1,"node":"a","revision":3})",
       shape + R"("revision": json: a number is not a text)"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(DecodePlacement(c.json)), c.want) << c.name;
  // The same rule for the other two decoders, on members the earlier form does not have: previous
  // in a module key and digest in a node key's module list.
  EXPECT_EQ(outcome(DecodePlacementModule(R"({"v":1,"node":"a","placed":{"module":"web"},"previous":[]})")),
            shape + R"("previous": json: an array is not an object)");
  EXPECT_EQ(outcome(DecodePlacementNode(R"({"v":1,"node":"a","modules":[{"module":"web","digest":1}]})")),
            shape + R"("modules": json: the member "digest": json: a number is not a text)");
}

// The member is written in capitals in the first value and is still found, so member names are
// matched without regard to case.
TEST(DecodePlacementModule, ReadsPreviousWhenPresent) {
  auto m = DecodePlacementModule(
      R"({"v":1,"node":"alpha","placed":{"module":"web"},"PREVIOUS":{"module":"web","values":{"a":2}}})");
  ASSERT_OK(m);
  ASSERT_TRUE(m->Previous);
  EXPECT_EQ(m->Previous->Values.at("a"), json::Value(2.0));
  // A null previous reads like an absent one. It must not become an empty module, because assemble
  // takes the digest of any Previous that is set.
  auto none = DecodePlacementModule(R"({"v":1,"node":"alpha","placed":{"module":"web"},"previous":null})");
  ASSERT_OK(none);
  EXPECT_FALSE(none->Previous);
}

TEST(Encode, WritesFieldOrderAndLeavesOutWhatTheWriterOmits) {
  // The empty records show which members are written regardless of their value: version, node,
  // decided and the module list here, and placed in the module key. Revision, pins, holds and
  // previous are left out when empty.
  EXPECT_EQ(Encode(Placement{}), R"({"v":0,"node":"","decided":{},"modules":[]})");
  EXPECT_EQ(Encode(PlacementNode{}), R"({"v":0,"node":"","decided":{},"modules":[]})");
  EXPECT_EQ(Encode(PlacementModule{}), R"({"v":0,"node":"","placed":{"module":""}})");

  Placement p;
  p.V = 1;
  p.Node = "alpha";
  p.Decided.Hub = true;
  // The tunnel is set but blank. Being set is enough for it to be written, and its interface
  // appears even as an empty text, while its other empty members are left out.
  p.Decided.Tunnel = RecordTunnel{};
  p.Decided.Tunnel->Peers = {{"K", ""}};
  // Given out of order on purpose: a list keeps the order it has, unlike the port map below.
  p.Decided.Taken = {"b", "a"};
  PlacedModule m;
  m.Module = "w<b>";
  // Port keys are sorted as texts, not as numbers, so "10" is written before "9".
  m.Ports = {{"9", 1}, {"10", 2}};
  // The number has more digits than a double can hold, where neighbours of this size are 2048
  // apart. It is written as the shortest digits that give the same double, 12345678901234567,
  // filled up with zeros to 12345678901234567000.
  m.Values = {{"n", json::Value(12345678901234567890ull)}, {"s", json::Value("a&b\xE2\x80\xA8")}};
  // The layer map is empty and left out, but the flag is written, so an empty layer can be told
  // from no layer.
  m.HasLayer = true;
  p.Modules = {m};
  p.Holds = {{"c", "", "w<b>", "", ""}};
  EXPECT_EQ(
      Encode(p),
      R"({"v":1,"node":"alpha","decided":{"hub":true,"taken":["b","a"],"tunnel":{"interface":"","peers":[{"public-key":"K"}]}},)"
      R"("modules":[{"module":"w\u003cb\u003e","ports":{"10":2,"9":1},"has-layer":true,)"
      R"("values":{"n":12345678901234567000,"s":"a\u0026b\u2028"}}],"holds":[{"claim":"c","module":"w\u003cb\u003e"}]})");
}

TEST(Encode, WritesBytesThatAreNotUtf8AsTheReplacementCharacter) {
  PlacedModule m;
  // The literal is split because a hex escape takes in every hex digit that follows: without the
  // split, the b would be read as part of the escape.
  m.Module =
      "a\xFF"
      "b";
  // The map key has a bad byte as well, so the replacement is checked for member names and not
  // just for texts.
  m.Values = {{"k\xC0", json::Value("v")}};
  EXPECT_EQ(Encode(m), R"({"module":"a\ufffdb","values":{"k\ufffd":"v"}})");
}

// A node key names a module by this digest and assemble compares it with the digest of what the
// module key holds, so the same placement has to give the same digest wherever it is computed.
TEST(Digest, IsTheFirstSixteenHexDigitsOfTheFormsSha256) {
  PlacedModule m;
  m.Module = "web";
  // sha256sum of {"module":"web"}: 55e800a98fbc2bb30fa0ce6eb98d7337...
  EXPECT_EQ(Encode(m), R"({"module":"web"})");
  // Sixteen hex digits are the first 8 of the hash's 32 bytes. The written form is checked first,
  // so a failure here points to the hashing and not to the JSON.
  EXPECT_EQ(m.Digest(), "55e800a98fbc2bb3");
  PlacedModule other = m;
  // Only a flag differs, with no value beside it, and that alone must change the digest.
  other.HasOrvel = true;
  EXPECT_NE(other.Digest(), m.Digest());
  PlacedModule same = m;
  // Setting an empty map must not count as a change, or a module could stop matching the digest
  // its node key names without being placed any differently.
  same.Values = {};
  EXPECT_EQ(same.Digest(), m.Digest()) << "an empty map is left out";
}

}  // namespace
}  // namespace orvel::delivery

// The have, want and placement keys and the fingerprint key part.
#include <gtest/gtest.h>

#include "sdk/base/testing/ok.h"
#include "sdk/delivery/fields.h"
#include "sdk/delivery/have.h"
#include "sdk/delivery/placement.h"
#include "sdk/delivery/want.h"

namespace orvel::delivery {
namespace {

// Reads tables of keys and field values and compares each outcome with an exact text. The
// overloaded outcome helpers flatten a result, success or error, into one line, so a table can mix
// good and bad keys. The tests also pin whether an error keeps its cause: have keys and
// fingerprint checks do, want and placement keys do not. The last two tests cover the fingerprint
// key part and the field checks.
std::string outcome(const Result<HaveKey>& r) {
  if (!r) return r.error().text();
  return r->isNode ? "node " + r->node : r->node + " / " + r->module;
}

TEST(ParseHaveKey, ReadsNodeAndModuleOrTheNodesOwnKey) {
  // The tail shared by refusals of a name with a forbidden character; the part before it names
  // which half of the key was wrong.
  const std::string dotted = " holds a dot, a wildcard, whitespace or a character a key refuses";
  // Escapes have one accepted spelling: "=2e" is read as a dot, "=2E" is malformed, and "=70" for
  // a plain "p" is refused because a key would not escape that letter. The key "alpha." has a dot,
  // so it fails on the empty module and not on the missing-dot message.
  struct Case {
    std::string key;
    std::string want;
  } cases[] = {
      {"alpha.node", "node alpha"},
      {"alpha.app=2eweb", "alpha / app.web"},
      {"alpha.web", "alpha / web"},
      {"alpha", R"(delivery: "alpha" is not a have key, <node>.<module>)"},
      {"", R"(delivery: "" is not a have key, <node>.<module>)"},
      {"web.api.node", R"(delivery: "web.api.node" is not a have key: delivery: the module name "api.node")" + dotted},
      {"alpha.app=2Eweb",
       R"(delivery: "alpha.app=2Eweb" is not a have key: delivery: "app=2Eweb" holds a malformed escape "=2E")"},
      {"alpha.app=", R"(delivery: "alpha.app=" is not a have key: delivery: "app=" ends in an incomplete escape)"},
      {"alpha.", R"(delivery: "alpha." is not a have key: delivery: the module name is empty)"},
      {".web", R"(delivery: ".web" is not a have key: delivery: the node name is empty)"},
      {"al*pha.web", R"(delivery: "al*pha.web" is not a have key: delivery: the node name "al*pha")" + dotted},
      {"alpha.ap=70p",
       R"(delivery: "alpha.ap=70p" is not a have key: delivery: the module part "ap=70p" is not a module name as a key writes it)"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(ParseHaveKey(c.key)), c.want) << c.key;
}

TEST(ParseHaveKey, WrapsTheCauseOfARefusedPart) {
  auto r = ParseHaveKey("alpha.app=2Eweb");
  ASSERT_FALSE(r);
  // The cause is the module part's own error, without the outer sentence about the have key.
  EXPECT_EQ(r.error().cause().text(), R"(delivery: "app=2Eweb" holds a malformed escape "=2E")");
}

TEST(ParseWantKey, ReadsTheModuleFormOfAHaveKeyAfterWant) {
  auto good = ParseWantKey("want.alpha.app=2eweb");
  ASSERT_OK(good);
  EXPECT_EQ(good->node, "alpha");
  EXPECT_EQ(good->module, "app.web");
  // "want.alpha.node" is refused although "alpha.node" is a good have key, since a want belongs to
  // a module and not to a node. "wanted." and "Want." show that the prefix must match exactly, dot
  // included.
  for (std::string key : {"want.alpha.node", "want.alpha", "alpha.web", "want.", "want.alpha.app=2Eweb",
                          "wanted.alpha.web", "Want.alpha.web"}) {
    auto r = ParseWantKey(key);
    ASSERT_FALSE(r) << key;
    // One sentence serves every refusal, so even the malformed escape is not explained, unlike
    // with a have key.
    EXPECT_EQ(r.error().text(), "delivery: \"" + key + "\" is not a want key, want.<node>.<module>");
    // An OK cause stands for no cause at all.
    EXPECT_OK(r.error().cause()) << "the cause is not kept";
  }
}

// The module is printed as the result holds it, which for placement keys is still the escaped key
// part.
std::string outcome(const Result<PlacementKey>& r) {
  if (!r) return r.error().text();
  switch (r->kind) {
    case PlacementNodeKind: return "node key of " + r->node;
    case PlacementModuleKind: return "module key of " + r->module + " on " + r->node;
    case PlacementLegacyKind: return "earlier-form key of " + r->node + (r->module.empty() ? "" : " with a module");
  }
  // Reached only if the kind is none of the three enumerators; it also gives the function a return
  // on every path.
  return "?";
}

TEST(ParsePlacementKey, TellsTheThreeKindsApart) {
  const auto refused = [](const std::string& key) {
    return "delivery: \"" + key + "\" is not a placement key, <node>.node or <node>.<module>";
  };
  // The first two rows pin the precedence: "placement." in front wins over ".node" at the end, so
  // "placement.node" is an earlier-form key of a node called "node". The word is special only in
  // front, so "alpha.placement" is an ordinary module key. The module in "alpha.app=2eweb" stays
  // escaped, where ParseHaveKey would return "app.web".
  struct Case {
    std::string key;
    std::string want;
  } cases[] = {
      {"placement.node", "earlier-form key of node"},
      {"placement.alpha", "earlier-form key of alpha"},
      {"node.node", "node key of node"},
      {"alpha.node", "node key of alpha"},
      {"alpha.placement", "module key of placement on alpha"},
      {"alpha.web", "module key of web on alpha"},
      {"alpha.app=2eweb", "module key of app=2eweb on alpha"},
      {"alpha.app.web", refused("alpha.app.web")},
      {"alpha", refused("alpha")},
      {"alpha.", refused("alpha.")},
      {".node", refused(".node")},
      {"al pha.node", refused("al pha.node")},
      {"alpha.we*b", refused("alpha.we*b")},
      {"", refused("")},
  };
  for (const auto& c : cases) {
    auto r = ParsePlacementKey(c.key);
    EXPECT_EQ(outcome(r), c.want) << c.key;
    if (!r) {
      EXPECT_OK(r.error().cause()) << c.key;
    }
  }
}

TEST(FingerprintKeyPart, TakesOnlyTheNewForm) {
  const std::string digits = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  auto good = FingerprintKeyPart("src2:" + digits);
  ASSERT_OK(good);
  EXPECT_EQ(*good, digits);
  std::string upper = digits;
  // Index 10 holds the first "a", so a single capital among 64 otherwise good digits has to be
  // enough for a refusal.
  upper[10] = 'A';
  // The bad texts are 63 and 65 digits, wrong prefixes, a capital, a non-hex "g" at the very end,
  // and the right characters with the prefix put last, which has the correct length of 69.
  for (std::string bad : {std::string(), "src2:" + digits.substr(1), "src2:" + digits + "0", "src1:" + digits,
                          "src2:" + upper, "SRC2:" + digits, "src2:" + digits.substr(0, 63) + "g", digits + "src2:"}) {
    auto r = FingerprintKeyPart(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(),
              "delivery: \"" + bad + "\" is not a fingerprint of the new form, src2: and 64 lowercase hex digits");
  }
}

TEST(FieldChecks, NameWhatIsChecked) {
  const std::string fp = "src2:" + std::string(64, 'a');
  EXPECT_OK(CheckFingerprint("a want's fingerprint", fp));
  Error err = CheckFingerprint("a want's fingerprint", "src2:x");
  EXPECT_EQ(
      err.text(),
      R"(delivery: a want's fingerprint: delivery: "src2:x" is not a fingerprint of the new form, src2: and 64 lowercase hex digits)");
  // The wrapped cause must be the very error the key part reader gives, so the two cannot drift
  // apart in wording.
  EXPECT_EQ(err.cause().text(), FingerprintKeyPart("src2:x").error().text());

  const std::string hex64(64, 'f');
  EXPECT_OK(CheckDigest("d", "sha256:" + hex64));
  // The quoted form is written out separately because quoting escapes characters: the line break
  // in the last case appears in the message as a backslash and an "n".
  struct Bad {
    std::string digest;
    std::string quoted;
  } bads[] = {
      {"sha256:" + hex64.substr(1), "\"sha256:" + hex64.substr(1) + "\""},
      {"sha256:" + hex64 + "f", "\"sha256:" + hex64 + "f\""},
      {"SHA256:" + hex64, "\"SHA256:" + hex64 + "\""},
      {"sha256:" + std::string(64, 'F'), "\"sha256:" + std::string(64, 'F') + "\""},
      {"", "\"\""},
      {"sha256:" + hex64 + "\n", "\"sha256:" + hex64 + "\\n\""},
  };
  // The case with a trailing line break matters because some pattern engines let an end anchor
  // match before it; the digest must match as a whole.
  for (const auto& b : bads) {
    EXPECT_EQ(CheckDigest("the digest", b.digest).text(),
              "delivery: the digest " + b.quoted + " is not sha256:<64 lowercase hex digits>");
  }

  // Takes both ends of the range and the unnamed numbers 9 and 10, which are accepted like the
  // named ones.
  for (std::int64_t rule : {1, 5, 9, 10}) EXPECT_OK(CheckRule("r", rule)) << rule;
  EXPECT_EQ(CheckRule("a want held back", 0).text(),
            "delivery: a want held back names the rule 0, which is not one of 1 to 10");
  EXPECT_EQ(CheckRule("a want held back", 11).text(),
            "delivery: a want held back names the rule 11, which is not one of 1 to 10");
  // A negative number is refused by the same lower bound as 0 and printed with its sign.
  EXPECT_EQ(CheckRule("x", -3).text(), "delivery: x names the rule -3, which is not one of 1 to 10");
}

}  // namespace
}  // namespace orvel::delivery

// Call addresses: both forms, the fixed split points and every refusal text.
#include "sdk/base/testing/ok.h"
#include "sdk/calladdress/calladdress.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace orvel::calladdress {
namespace {

// Drives Parse, CheckOwn and CheckNode with tables of keys and compares each outcome with an
// expected address or a complete refusal text. The small builders here fill one form of Address
// each, so a row states only the parts its key should yield. Comparing whole texts also fixes
// which check speaks first when a key has several things wrong. CheckOwn is tested as the wider
// entry: it takes a bare name as well as the full forms that Parse takes.
Address moduleForm(std::string module, std::string tool, std::string node = "") {
  Address a;
  a.Module = std::move(module);
  a.Tool = std::move(tool);
  a.Node = std::move(node);
  return a;
}

// Sets only the seat side and the node. Module and Tool stay at their defaults, so the expected
// value differs from what moduleForm builds for the same words.
Address seatForm(std::string seat, std::string verb, std::string node = "") {
  Address a;
  a.Seat = std::move(seat);
  a.Verb = std::move(verb);
  a.Node = std::move(node);
  return a;
}

struct ParseCase {
  std::string key;
  Address want;
};

// The node is what follows '@', and the first dot of the rest ends the module. Thus
// "bucketlink.bucketlink.link@node-a" gives the module "bucketlink", the tool "bucketlink.link"
// and the node "node-a", and later dots, even two in a row as in "a.b..c", stay in the tool.
TEST(Parse, AcceptsBothFormsAndSplitsAtFixedPoints) {
  const ParseCase cases[] = {
      {"orvel-conditions.conditions", moduleForm("orvel-conditions", "conditions")},
      {"bucketlink.bucketlink.link@node-a", moduleForm("bucketlink", "bucketlink.link", "node-a")},
      {"seat:conditions.list", seatForm("conditions", "list")},
      {"seat:conditions.list@node-b", seatForm("conditions", "list", "node-b")},
      {"a.b..c", moduleForm("a", "b..c")},
      // Only the exact lower-case prefix makes the seat form.
      {"Seat:s.v", moduleForm("Seat:s", "v")},
      {"seats.v", moduleForm("seats", "v")},
  };
  for (const auto& c : cases) {
    Result<Address> got = Parse(c.key);
    // Ends the test on a refused key, so the next line dereferences only a result that holds an
    // address.
    ASSERT_OK(got) << c.key << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.key;
  }
}

// Shared by the refusal tables of Parse and CheckOwn; want is the whole text, the quoted key
// included.
struct RefusalCase {
  std::string key;
  std::string want;
};

// The rows fix the order of the checks: the count of '@' first, then the node, then the split,
// then the parts from left to right. In "seat:c>.l>" both parts are bad and only "c>" is named. A
// key that cannot be split is quoted whole, node included, as "seat:s@n" shows.
TEST(Parse, RefusesMalformedAddressesWithTheirText) {
  const std::string noSeat = " names no seat and verb (seat:<seat>.<verb>)";
  const std::string neither = " is not <module>.<tool>, and does not start seat:<seat>.<verb>";
  const std::string nodeText = " is not a node name (one subject token: no '.', '*', '>', '@' or space)";
  const std::string token = " is not one subject token (no '.', '*', '>' or space)";
  // A tool may hold dots, so '.' is absent from this list, unlike the one for a module, seat or
  // verb. A tool ending in a dot, such as "b.", is still refused with this text.
  const std::string tool = " is not one subject token (no '*', '>' or space)";
  const RefusalCase cases[] = {
      {"a.b@x@y", "\"a.b@x@y\" holds more than one '@': a key names at most one machine"},
      {"a.b@", "\"a.b@\": \"\"" + nodeText},
      {"a.b@n.x", "\"a.b@n.x\": \"n.x\"" + nodeText},
      {"a.b@n*", "\"a.b@n*\": \"n*\"" + nodeText},
      {"a.b@n x", "\"a.b@n x\": \"n x\"" + nodeText},
      // The node is checked before the target.
      {"a*@", "\"a*@\": \"\"" + nodeText},
      {"seat:conditions.list.all", "\"seat:conditions.list.all\": \"list.all\"" + token},
      {"seat:c*.list", "\"seat:c*.list\": \"c*\"" + token},
      {"seat:c>.l>", "\"seat:c>.l>\": \"c>\"" + token},
      {"seat:", "\"seat:\"" + noSeat},
      {"seat:.v", "\"seat:.v\"" + noSeat},
      {"seat:s.", "\"seat:s.\"" + noSeat},
      {"seat:s", "\"seat:s\"" + noSeat},
      {"seat:s@n", "\"seat:s@n\"" + noSeat},
      {".b", "\".b\"" + neither},
      {"a.", "\"a.\"" + neither},
      {"orvel-conditions", "\"orvel-conditions\"" + neither},
      {"", "\"\"" + neither},
      {"a.*", "\"a.*\": \"*\"" + tool},
      {"a.b.", "\"a.b.\": \"b.\"" + tool},
      {"a..b.", "\"a..b.\": \".b.\"" + tool},
      {"a.b c", "\"a.b c\": \"b c\"" + tool},
      {"a b.c", "\"a b.c\": \"a b\"" + token},
      {"a>.c", "\"a>.c\": \"a>\"" + token},
      // Quoting escapes what it must, in the key and in the part alike.
      {"a\tb.c", "\"a\\tb.c\": \"a\\tb\"" + token},
      {"a.b\nc", "\"a.b\\nc\": \"b\\nc\"" + tool},
  };
  for (const auto& c : cases) {
    Result<Address> got = Parse(c.key);
    ASSERT_FALSE(got.has_value()) << c.key;
    EXPECT_EQ(got.error().text(), c.want) << c.key;
  }
}

// The outer text names the whole key, while the cause keeps the error CheckNode gives for "n.x"
// alone. Callers can therefore reach the plain node error without cutting up the text.
TEST(Parse, BadNodeWrapsTheNodeError) {
  Result<Address> got = Parse("a.b@n.x");
  ASSERT_FALSE(got.has_value());
  Error cause = got.error().cause();
  ASSERT_FALSE(cause.ok());
  EXPECT_EQ(cause.text(), CheckNode("n.x").text());
}

// "orvel-conditions" has no dot and is refused by Parse above, yet it is accepted here, with or
// without a node.
TEST(CheckOwn, AcceptsFullAddressesAndBareNames) {
  for (std::string key : {"orvel-conditions", "orvel-conditions@node-a", "orvel-conditions.conditions",
                          "seat:conditions.list@node-a", "bucketlink.bucketlink.link"}) {
    EXPECT_OK(CheckOwn(key)) << key;
  }
}

// A bare name is checked as one token, so the empty key is refused as an empty token here, while
// Parse says it is not <module>.<tool>. The part is quoted without its node: "a b@n" names "a b".
TEST(CheckOwn, RefusesWithTheTextOfTheFailingPart) {
  const RefusalCase cases[] = {
      {"a*", "\"a*\": \"a*\" is not one subject token (no '.', '*', '>' or space)"},
      {"a b@n", "\"a b@n\": \"a b\" is not one subject token (no '.', '*', '>' or space)"},
      {"", "\"\": \"\" is not one subject token (no '.', '*', '>' or space)"},
      {"conditions.list@",
       "\"conditions.list@\": \"\" is not a node name (one subject token: no '.', '*', '>', '@' "
       "or space)"},
      {"a@b@c", "\"a@b@c\" holds more than one '@': a key names at most one machine"},
      // A dot or the seat prefix hands the key to the full parse.
      {"seat:", "\"seat:\" names no seat and verb (seat:<seat>.<verb>)"},
      {"seat:x", "\"seat:x\" names no seat and verb (seat:<seat>.<verb>)"},
      {"a.", "\"a.\" is not <module>.<tool>, and does not start seat:<seat>.<verb>"},
      {"a.*@n", "\"a.*@n\": \"*\" is not one subject token (no '*', '>' or space)"},
  };
  for (const auto& c : cases) {
    Error err = CheckOwn(c.key);
    ASSERT_FALSE(err.ok()) << c.key;
    EXPECT_EQ(err.text(), c.want) << c.key;
  }
}

// A colon, an underscore and capitals are allowed in a node name; the empty name, a lone dot and
// each kind of white space listed are not.
TEST(CheckNode, AcceptsOneTokenAndRefusesTheRest) {
  EXPECT_OK(CheckNode("node-a"));
  EXPECT_OK(CheckNode("Node_1:x"));
  for (std::string node : {"", "n.x", "n*", "n>", "n@m", "n m", "n\tm", "n\rm", "n\nm", "."}) {
    Error err = CheckNode(node);
    ASSERT_FALSE(err.ok()) << node;
    // Only the ending is compared, because the text starts with the quoted node, which differs
    // from row to row. The check after the loop fixes one text whole, with the tab written as a
    // backslash and a t.
    EXPECT_TRUE(err.text().ends_with(" is not a node name (one subject token: no '.', '*', '>', '@' or space)"))
        << err.text();
  }
  EXPECT_EQ(CheckNode("n\tm").text(),
            "\"n\\tm\" is not a node name (one subject token: no '.', '*', '>', '@' or space)");
}

}  // namespace
}  // namespace orvel::calladdress

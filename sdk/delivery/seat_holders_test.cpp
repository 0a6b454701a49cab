// Seat-holder keys and the lookup of a seat's holders.
#include "sdk/base/testing/ok.h"
#include "sdk/delivery/seat_holders.h"

#include <gtest/gtest.h>

namespace orvel::delivery {
namespace {

// The two records share no holder, so a result shows which one was read, and a merge of both would
// match neither expectation.
const std::string kHoldersA = R"({"v":1,"seat":"s","node":"alpha","holders":[{"module":"a","node":"alpha"}]})";
// The second holder spells its members "Module" and "NODE" to exercise matching without regard to
// letter case.
const std::string kHoldersB =
    R"({"v":1,"seat":"s","scope":"orvel","holders":[{"module":"b","node":"beta"},{"Module":"c","NODE":"gamma"}]})";
const std::vector<SeatHolder> kA = {{"a", "alpha"}};
// Vectors compare element by element, so the order of the holders is tested as well.
const std::vector<SeatHolder> kB = {{"b", "beta"}, {"c", "gamma"}};

TEST(SeatHoldersKey, IsTheSeatOrTheSeatAndTheNode) {
  EXPECT_EQ(*SeatHoldersKey("s", ""), "s");
  EXPECT_EQ(*SeatHoldersKey("s", "alpha"), "s.alpha");
  EXPECT_EQ(SeatHoldersKey("", "alpha").error().text(), "delivery: the seat name is empty");
  // The node is empty here, which shows that the seat is checked even when it alone forms the key.
  EXPECT_EQ(SeatHoldersKey("a.b", "").error().text(),
            R"(delivery: the seat name "a.b" holds a dot, a wildcard, whitespace or a character a key refuses)");
  EXPECT_EQ(SeatHoldersKey("s", "a>").error().text(),
            R"(delivery: the node name "a>" holds a dot, a wildcard, whitespace or a character a key refuses)");
}

// Every case asks for seat "s". Several hold a decoy: "s.beta" must not answer for node "alpha",
// and "s.al" must not answer for "al.pha", whose dot makes it unfit for a key and sends the lookup
// to "s".
TEST(HoldersOf, TheNodesOwnRecordTakesThePlaceOfTheSeatWideOne) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> records;
    std::string node;
    std::vector<SeatHolder> want;
  } cases[] = {
      {"both records", {{"s.alpha", kHoldersA}, {"s", kHoldersB}}, "alpha", kA},
      {"seat-wide only", {{"s", kHoldersB}}, "alpha", kB},
      {"neither", {{"t", kHoldersB}, {"s.beta", kHoldersA}}, "alpha", {}},
      {"no records at all", {}, "alpha", {}},
      {"empty node", {{"s", kHoldersB}, {"s.alpha", kHoldersA}}, "", kB},
      {"node with a dot", {{"s", kHoldersB}, {"s.al", kHoldersA}}, "al.pha", kB},
      {"empty holders", {{"s", R"({"v":1,"seat":"s","holders":[]})"}}, "alpha", {}},
      {"null holders", {{"s", R"({"v":1,"seat":"s","holders":null})"}}, "alpha", {}},
      // Only V and Holders are read: the record's own seat and node are not
      // compared with the key.
      {"record naming another seat",
       {{"s.alpha", R"({"v":1,"seat":"x","node":"y","holders":[{"module":"a","node":"alpha"}]})"}},
       "alpha",
       kA},
  };
  for (const auto& c : cases) {
    auto got = HoldersOf(c.records, "s", c.node);
    // The assertion has to stop the test on failure, because the next line dereferences the
    // result.
    ASSERT_OK(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// Cases with a bad seat store a record under that very name, so a lookup that skipped the name
// check would find it and succeed. The version cases expect 0 both for a record without "v" and
// for JSON null.
TEST(HoldersOf, FailsForABadSeatAnUnreadableRecordOrAnotherVersion) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> records;
    std::string seat;
    std::string want;  // the whole text, or its beginning when it ends in ": "
  } cases[] = {
      {"seat with a dot",
       {{"a.b", kHoldersB}},
       "a.b",
       R"(delivery: the seat name "a.b" holds a dot, a wildcard, whitespace or a character a key refuses)"},
      {"empty seat", {{"", kHoldersB}}, "", "delivery: the seat name is empty"},
      {"version 2",
       {{"s", R"({"v":2,"seat":"s","holders":[]})"}},
       "s",
       "delivery: the holders of s are of version 2, and this reads 1"},
      {"no version",
       {{"s", R"({"seat":"s","holders":[]})"}},
       "s",
       "delivery: the holders of s are of version 0, and this reads 1"},
      {"JSON null", {{"s", "null"}}, "s", "delivery: the holders of s are of version 0, and this reads 1"},
      {"not JSON", {{"s", "{"}}, "s", "delivery: the holders of s are not readable: "},
      {"empty bytes", {{"s", ""}}, "s", "delivery: the holders of s are not readable: "},
      {"an array", {{"s", "[]"}}, "s", "delivery: the holders of s are not readable: "},
      {"version as text", {{"s", R"({"v":"1","holders":[]})"}}, "s", "delivery: the holders of s are not readable: "},
      {"holders as object", {{"s", R"({"v":1,"holders":{}})"}}, "s", "delivery: the holders of s are not readable: "},
      {"holder as text", {{"s", R"({"v":1,"holders":["a"]})"}}, "s", "delivery: the holders of s are not readable: "},
      {"module as number",
       {{"s", R"({"v":1,"holders":[{"module":1}]})"}},
       "s",
       "delivery: the holders of s are not readable: "},
      // An unreadable node record hides a good seat-wide one.
      {"unreadable node record",
       {{"s.alpha", "{bad"}, {"s", kHoldersB}},
       "s",
       "delivery: the holders of s.alpha are not readable: "},
  };
  for (const auto& c : cases) {
    // The node is always "alpha", and only the last case has a record for it. The others with a
    // valid seat miss "s.alpha" first and then fail on the seat-wide record.
    auto got = HoldersOf(c.records, c.seat, "alpha");
    ASSERT_FALSE(got) << c.name;
    const std::string& text = got.error().text();
    // A wanted text ending in ": " is matched as a prefix, so the wording of the underlying JSON
    // error is not pinned down. The size comparison still demands that some cause follows: the
    // bare prefix alone would fail.
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(text.starts_with(c.want) && text.size() > c.want.size()) << c.name << ": " << text;
      // The text alone could be built by formatting, so this also requires the cause to be
      // attached to the error.
      EXPECT_TRUE(got.error().cause()) << c.name << ": the cause is wrapped";
    } else {
      // Name and version refusals are worded in full by this package, so they are compared whole.
      EXPECT_EQ(text, c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvel::delivery

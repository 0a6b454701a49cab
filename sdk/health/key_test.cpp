#include "sdk/health/key.h"

#include <gtest/gtest.h>

#include "sdk/base/runes.h"

namespace orvel::health {
namespace {

TEST(Key, BuildsCleanedParts) {
  struct Case {
    std::string scope, id, token, key;
  } cases[] = {
      {"machine", "node 7", "disk full", "machine.node_7.disk_full"},
      {"module", "", "x", "module._.x"},
      {"seat", "bus.node-3", "stalled", "seat.bus.node-3.stalled"},
      // Each part is trimmed on its own, after the id is cut at its points.
      {" plan ", " a . b ", " t ", "plan.a.b.t"},
      {"plan", "a..b.", "t", "plan.a._.b._.t"},
      {"plan", "   ", "t", "plan._.t"},
      // Only the id is cut; a point elsewhere is cleaned like any other.
      {"plan", "a", "x.y", "plan.a.x_y"},
      {"call", "k=v/w-x_y", "A9", "call.k=v/w-x_y.A9"},
      {"call", "a:b*c>d", "t", "call.a_b_c_d.t"},
      // A character of several bytes is one "_"; Unicode white space trims.
      {"plan", "caf\xC3\xA9", "\xF0\x9F\x98\x80ok", "plan.caf_._ok"},
      {"plan", "\xC2\xA0x\xE3\x80\x80", "\xE2\x80\x83", "plan.x._"},
      // Each byte that is not valid UTF-8 is a character of its own.
      {"plan", "a\xFF\xFE", "\xE2\x82", "plan.a__.__"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Key(c.scope, c.id, c.token), c.key) << c.id;
    EXPECT_EQ(FindingKey(c.scope, c.id, c.token), c.key) << c.id;
  }
}

TEST(Key, UnsafeKeyCountsCharactersNotBytes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain-Text_1=/", "plain-Text_1=/"},
      {" a ", "_a_"},  // nothing is trimmed here
      {"\xC3\xBC", "_"},
      {"\xE2\x82\xAC", "_"},
      {"\xF0\x9F\x98\x80", "_"},
      {"\xED\xA0\x80", "___"},      // a surrogate is three invalid bytes
      {"\xC0\xAF", "__"},           // so is an overlong form
      {"\xF4\x90\x80\x80", "____"}, // and a code point past U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(UnsafeKey(c.in), c.out) << c.in;
}

TEST(Runes, TrimSpaceTakesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\xC2\x85x\xC2\xA0", "x"},
      {"\xE2\x80\xA8 x y \xE3\x80\x80", "x y"},
      {"x\xE2\x80\x8B", "x\xE2\x80\x8B"},  // a zero-width space is not white space
      {" \xFF ", "\xFF"},
      {"x \x80", "x \x80"},  // a stray continuation byte ends the trim
      {"\xA0", "\xA0"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.out) << c.in;
  EXPECT_TRUE(IsBlank("\xE2\x80\x80\t"));
  EXPECT_FALSE(IsBlank("\xE2\x80"));
}

}  // namespace
}  // namespace orvel::health

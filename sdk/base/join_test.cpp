/*
 * Checks JoinFailures with a table that runs from no failures at all to several wrapped ones, and
 * then with a test of identity. A row gives the input, the joined text and the sentinels that must
 * be found in the result. An empty list of sentinels also means that the result must be success.
 */
#include "sdk/base/join.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

const Error ErrA = Error::New("a failed");
const Error ErrB = Error::New("b failed");
const Error ErrC = Error::New("c failed");

TEST(JoinFailures, TextsJoinedAndEveryCauseFound) {
  struct Case {
    std::vector<Error> failures;
    std::string text;
    std::vector<Error> found;
  } cases[] = {
      {{}, "", {}},
      {{Error(), Error()}, "", {}},
      {{ErrA}, "a failed", {ErrA}},
      {{Error(), ErrB, Error()}, "b failed", {ErrB}},
      {{ErrA, ErrB}, "a failed; b failed", {ErrA, ErrB}},
      {{Error::Wrap("k.1", ErrA), ErrB, Error::Wrap("k.3", ErrC)},
       "k.1: a failed; b failed; k.3: c failed",
       {ErrA, ErrB, ErrC}},
  };
  for (const auto& c : cases) {
    Error joined = JoinFailures(c.failures);
    EXPECT_EQ(joined.text(), c.text);
    EXPECT_EQ(joined.ok(), c.found.empty()) << c.text;
    for (const Error& e : c.found) EXPECT_TRUE(is(joined, e)) << c.text << " / " << e.text();
    // Going over all three sentinels also catches a joined error that counts as a failure it was
    // not given.
    for (const Error& e : {ErrA, ErrB, ErrC}) {
      bool expected = std::find(c.found.begin(), c.found.end(), e) != c.found.end();
      EXPECT_EQ(is(joined, e), expected) << c.text << " / " << e.text();
    }
  }
}

TEST(JoinFailures, OneFailureIsItselfNotACopy) {
  Error wrapped = Error::Wrap("ctx", ErrA);
  EXPECT_EQ(JoinFailures({Error(), wrapped}), wrapped);
}

}  // namespace
}  // namespace orvel

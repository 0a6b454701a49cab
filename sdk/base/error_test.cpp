/*
 * Pins down how an Error behaves as a value: a default one is success, and is() matches by
 * identity rather than by text. Two file-level sentinels feed the tests that build longer chains
 * with Wrap, WrapWithText, CountingAs and WithDetail, then ask whether causes, texts and details
 * survive. The last test turns to Result, whose failures are made by passing an Error to Fail.
 */
#include "sdk/base/error.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

const Error ErrSentinel = Error::New("the sentinel");
const Error ErrOther = Error::New("the sentinel");  // same text, another failure

struct Sized {
  long size;
};

TEST(Error, SuccessIsEmptyAndIsOnlySuccess) {
  Error ok;
  EXPECT_TRUE(ok.ok());
  // The bool conversion is true for a failure, the reverse of ok(), so a caller can write if
  // (Error err = ...) to handle one.
  EXPECT_FALSE(ok);
  EXPECT_EQ(ok.text(), "");
  EXPECT_FALSE(is(ok, ErrSentinel));
  EXPECT_TRUE(is(ok, Error()));
  EXPECT_FALSE(is(ErrSentinel, Error()));
}

TEST(Error, SentinelsCompareByIdentityNotText) {
  EXPECT_TRUE(is(ErrSentinel, ErrSentinel));
  EXPECT_FALSE(is(ErrOther, ErrSentinel));
  // New makes a separate failure at every call, so a sentinel must be created once and shared; the
  // same text made again does not match it.
  EXPECT_FALSE(is(Error::New("the sentinel"), ErrSentinel));
}

TEST(Error, WrappedCauseStaysTestableAtAnyDepth) {
  Error inner = Error::Wrap("step", ErrSentinel);
  Error outer = Error::Wrap("outer", inner);
  EXPECT_EQ(outer.text(), "outer: step: the sentinel");
  EXPECT_TRUE(is(outer, ErrSentinel));
  EXPECT_TRUE(is(outer, inner));
  // is() looks from a wrapper down to its causes, so the order of the arguments matters.
  EXPECT_FALSE(is(inner, outer));
  EXPECT_EQ(outer.cause(), inner);
}

TEST(Error, AWrapWithItsOwnTextKeepsThatTextAndTheCause) {
  Error wrapped = Error::WrapWithText("the sentinel, and more (the bus: no)", ErrSentinel);
  EXPECT_EQ(wrapped.text(), "the sentinel, and more (the bus: no)");
  EXPECT_TRUE(is(wrapped, ErrSentinel));
  EXPECT_EQ(wrapped.cause(), ErrSentinel);
}

TEST(Error, PrintsItsTextOrSuccess) {
  EXPECT_EQ(::testing::PrintToString(Error()), "success");
  EXPECT_EQ(::testing::PrintToString(Error::Wrap("ctx", ErrSentinel)), "\"ctx: the sentinel\"");
}

TEST(Error, CountingAsAndDetails) {
  Error counted = Error::CountingAs("refused", {ErrSentinel});
  EXPECT_TRUE(is(counted, ErrSentinel));
  EXPECT_FALSE(is(counted, ErrOther));

  Error detailed = Error::WithDetail("too big", Sized{42}, {ErrOther});
  Error wrapped = Error::Wrap("ctx", detailed);
  EXPECT_EQ(wrapped.text(), "ctx: too big");
  ASSERT_NE(wrapped.As<Sized>(), nullptr);
  EXPECT_EQ(wrapped.As<Sized>()->size, 42);
  EXPECT_TRUE(is(wrapped, ErrOther));
  // An absent detail gives null, so test the pointer before reading through it.
  EXPECT_EQ(counted.As<Sized>(), nullptr);
}

TEST(Error, ResultCarriesValueOrError) {
  auto half = [](int x) -> Result<int> {
    if (x % 2) return Fail(Error::New("odd"));
    return x / 2;
  };
  ASSERT_TRUE(half(4).has_value());
  EXPECT_EQ(*half(4), 2);
  ASSERT_FALSE(half(3).has_value());
  EXPECT_EQ(half(3).error().text(), "odd");

  // Assigned either side, converted from a plain expected, and moved.
  Result<std::string> r = std::string("a");
  r = Fail(Error::New("gone"));
  EXPECT_EQ(r.error().text(), "gone");
  r = std::string("b");
  EXPECT_EQ(*r, "b");
  EXPECT_EQ(r->size(), 1u);
  std::expected<std::string, Error> plain = std::string("c");
  Result<std::string> converted = plain;
  EXPECT_EQ(converted.value(), "c");
  // A default Result counts as a value, not as a failure.
  Result<int> empty;
  EXPECT_TRUE(empty.has_value());
}

}  // namespace
}  // namespace orvel

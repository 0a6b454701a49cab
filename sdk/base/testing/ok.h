// EXPECT_OK and ASSERT_OK: GoogleTest checks that an Error is success or
// that a Result holds a value, and that print the failure's text when it is
// not so; anything else given to them does not compile. More may be
// streamed after them, as after any check. For test code; GoogleTest's own
// rules on threads apply.
#pragma once

#include <expected>

#include <gtest/gtest.h>

#include "sdk/base/error.h"

namespace orvel::okcheck {

inline ::testing::AssertionResult IsOk(const char* expression, const Error& err) {
  if (err.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << expression << " failed: " << err.text();
}

template <class T>
::testing::AssertionResult IsOk(const char* expression, const std::expected<T, Error>& result) {
  if (result.has_value()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << expression << " failed: " << result.error().text();
}

}  // namespace orvel::okcheck

#define EXPECT_OK(expression) EXPECT_PRED_FORMAT1(::orvel::okcheck::IsOk, expression)
#define ASSERT_OK(expression) ASSERT_PRED_FORMAT1(::orvel::okcheck::IsOk, expression)

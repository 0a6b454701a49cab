/*
 * Runs EXPECT_OK and ASSERT_OK on an Error and on a Result, using gtest-spi to catch the failures
 * that are meant to happen so that they do not fail the test.
 */
#include "sdk/base/testing/ok.h"

#include <gtest/gtest-spi.h>

namespace orvel {
namespace {

Result<int> Half(int x) {
  if (x % 2) return Fail(Error::New("odd"));
  return x / 2;
}

TEST(Ok, PassesOnSuccessAndValues) {
  EXPECT_OK(Error());
  EXPECT_OK(Half(4));
  ASSERT_OK(Half(2)) << "never printed";
}

TEST(Ok, AFailedCheckPrintsTheExpressionAndTheErrorsText) {
  // The second argument need only be a part of the failure's message, not the whole of it.
  EXPECT_NONFATAL_FAILURE(EXPECT_OK(Error::New("the disk is full")),
                          "Error::New(\"the disk is full\") failed: the disk is full");
  EXPECT_NONFATAL_FAILURE(EXPECT_OK(Half(3)), "Half(3) failed: odd");
  EXPECT_NONFATAL_FAILURE(EXPECT_OK(Half(3)) << "while halving", "while halving");
  EXPECT_FATAL_FAILURE(ASSERT_OK(Error::New("no")), "failed: no");
}

}  // namespace
}  // namespace orvel

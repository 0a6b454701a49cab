// The value size limit: the boundary, the refusal text and the bus's size
// refusals read as too-large values.
#include "sdk/base/testing/ok.h"
#include "sdk/kvlimit/kvlimit.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace orvel::kvlimit {
namespace {

std::string tooLargeText(std::int64_t size) {
  return "the value for k in the state s is " + std::to_string(size) +
         " bytes, over the 262144 bytes the bucket takes (headers included): it is refused and "
         "written again it is refused again; split it over keys or keep it in the object store "
         "with its name in the key";
}

TEST(Check, ValuesFitWithRoomForTheHeaders) {
  for (std::int64_t size : {0, 1, 262016}) {
    EXPECT_OK(Check("the state s", "k", size)) << size;
  }
}

TEST(Check, RefusesValuesThatLeaveNoRoomForTheHeaders) {
  for (std::int64_t size : {262017, 262144, 1 << 20}) {
    Error err = Check("the state s", "k", size);
    ASSERT_FALSE(err.ok()) << size;
    EXPECT_EQ(err.text(), tooLargeText(size));
    EXPECT_TRUE(is(err, ErrTooLarge));
    const TooLarge* detail = err.As<TooLarge>();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->Bucket, "the state s");
    EXPECT_EQ(detail->Key, "k");
    EXPECT_EQ(detail->Size, size);
    EXPECT_EQ(detail->Limit, 262144);
  }
}

TEST(ErrTooLarge, IsItsOwnSentenceAndNotMatchedByText) {
  EXPECT_EQ(ErrTooLarge.text(), "a value larger than its bucket takes");
  EXPECT_FALSE(is(Error::New("a value larger than its bucket takes"), ErrTooLarge));
}

TEST(Refused, BusSizeTextsBecomeTooLarge) {
  for (std::string said : {"nats: maximum payload exceeded", "message size exceeds maximum allowed (262144)",
                           "refused: message size exceeds maximum; maximum payload exceeded"}) {
    Error err = Refused(Error::New(said), "the state s", "k", 300000, 262144);
    EXPECT_EQ(err.text(), tooLargeText(300000) + " (the bus: " + said + ")");
    EXPECT_TRUE(is(err, ErrTooLarge)) << said;
    const TooLarge* detail = err.As<TooLarge>();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->Size, 300000);
    EXPECT_EQ(detail->Limit, 262144);
    // The wrapped cause is the too-large error alone.
    EXPECT_EQ(err.cause().text(), tooLargeText(300000));
  }
}

TEST(Refused, OtherOutcomesPassUnchanged) {
  const Error changed = Error::New("the key was written by another writer first");
  const Error cases[] = {
      Error(),
      Error::New("nats: no responders available for request"),
      // Matched as written, not in other letter case.
      Error::New("Maximum Payload Exceeded"),
      Error::New("MESSAGE SIZE EXCEEDS MAXIMUM"),
      Error::CountingAs("wrong last sequence", {changed}),
      // Already too large: not wrapped a second time.
      Check("the state s", "k", 262017),
      Refused(Error::New("maximum payload exceeded"), "the state s", "k", 262017, 262144),
  };
  for (const Error& err : cases) {
    EXPECT_EQ(Refused(err, "the state s", "k", 300000, 262144), err) << err.text();
  }
}

}  // namespace
}  // namespace orvel::kvlimit

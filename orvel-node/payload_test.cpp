// The payload limit and the check of JSON texts from outside the wire.
#include "orvel-node/payload.h"

#include <gtest/gtest.h>

#include <string>

namespace orvel::node {
namespace {

// Pins the payload limit to the byte, and checks that CheckJsonText parses, trims and only then
// measures. StringOf builds a JSON string of exactly `bytes` bytes with its two quotes included,
// so `bytes` must be at least 2. The tests use it on both sides of the limit.
std::string StringOf(std::size_t bytes) { return "\"" + std::string(bytes - 2, 'x') + "\""; }

TEST(PayloadTest, TheHeadersRoomIsKeptOutOfTheLimit) {
  const std::size_t most = kMaxPayload - kHeaderRoom;  // 262016
  // 262016 + 128 is exactly 262144, which still fits; one byte more gives 262145 and is over.
  EXPECT_FALSE(OverPayload(most));
  EXPECT_TRUE(OverPayload(most + 1));
  EXPECT_FALSE(CheckPayload(StringOf(most)));
  EXPECT_EQ(CheckPayload(StringOf(most + 1)).text(), "maximum payload exceeded");
}

TEST(PayloadTest, JsonTextsAreReadTrimmedAndThenMeasured) {
  const std::size_t most = kMaxPayload - kHeaderRoom;
  struct Case {
    std::string text;
    std::string trimmed;  // empty: refused
    std::string error;
  } cases[] = {
      {" {\"a\": 1.50}\n", "{\"a\": 1.50}", ""},  // inner bytes stay as written
      {"\t\"x\" ", "\"x\"", ""},
      {"null", "null", ""},
      {"  " + StringOf(most) + "  ", StringOf(most), ""},  // blanks do not count
      {StringOf(most + 1), "", "maximum payload exceeded"},
      {"{\"a\":", "", "the value for k in the state m.s is not JSON: "},
      {"", "", "the value for k in the state m.s is not JSON: "},
      {"1 2", "", "the value for k in the state m.s is not JSON: "},
  };
  for (const auto& c : cases) {
    auto got = CheckJsonText(c.text, [] { return std::string("the value for k in the state m.s"); });
    if (c.error.empty()) {
      // Only the first 40 characters are printed, since some cases are over 262000 bytes long.
      ASSERT_TRUE(got) << c.text.substr(0, 40) << ": " << got.error().text();
      EXPECT_EQ(*got, c.trimmed);
      continue;
    }
    ASSERT_FALSE(got) << c.text.substr(0, 40);
    // Only the start is compared, because the JSON reader's own wording follows "is not JSON: ".
    EXPECT_EQ(got.error().text().substr(0, c.error.size()), c.error);
    if (c.error != kPayloadExceeded) {
      EXPECT_GT(got.error().text().size(), c.error.size());  // the reader's cause follows
    }
  }
}

TEST(PayloadTest, TheReadersFailureStaysTestableAsTheCause) {
  auto got = CheckJsonText("[1,", [] { return std::string("the body of an event on t"); });
  ASSERT_FALSE(got);
  // Asserted before the cause's text is read below to build the expected message.
  ASSERT_TRUE(got.error().cause());
  EXPECT_EQ(got.error().text(), "the body of an event on t is not JSON: " + got.error().cause().text());
}

}  // namespace
}  // namespace orvel::node

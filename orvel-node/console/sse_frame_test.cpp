/*
 * Compares whole framed strings, so the order of the fields, their spacing and the closing blank
 * line are checked along with the splitting.
 */
#include "orvel-node/console/sse_frame.h"

#include <gtest/gtest.h>

namespace orvel::console {
namespace {

// A single break gives two data lines in each of its three forms; two in a row leave an empty data
// line between, and a break at the end leaves one after.
TEST(SseFrame, EveryLineBreakStartsADataLine) {
  struct Case {
    const char* data;
    const char* framed;
  } cases[] = {
      {R"({"key":"a"})", "id: 7\nevent: condition-raised\ndata: {\"key\":\"a\"}\n\n"},
      {"", "id: 7\nevent: condition-raised\ndata: \n\n"},
      {"a\nb", "id: 7\nevent: condition-raised\ndata: a\ndata: b\n\n"},
      {"a\r\nb", "id: 7\nevent: condition-raised\ndata: a\ndata: b\n\n"},
      {"a\rb", "id: 7\nevent: condition-raised\ndata: a\ndata: b\n\n"},
      // A value that tries to end the event and forge another stays data.
      {"x\n\nevent: forged\ndata: y",
       "id: 7\nevent: condition-raised\ndata: x\ndata: \ndata: event: forged\ndata: data: y\n\n"},
      {"end\n", "id: 7\nevent: condition-raised\ndata: end\ndata: \n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(SseFrame("condition-raised", c.data, 7), c.framed) << c.data;
}

TEST(SseFrame, EventNameKeepsToOneLine) {
  // The LF and the CR each become a space, so the forged "event: b" stays inside the one event
  // line.
  EXPECT_EQ(SseFrame("a\nevent: b\r", "d", 1), "id: 1\nevent: a event: b \ndata: d\n\n");
}

}  // namespace
}  // namespace orvel::console

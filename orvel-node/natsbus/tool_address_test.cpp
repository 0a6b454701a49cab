// The tool an operator names to orvel-call: full addresses, the keeper's
// bare names, and the refusal that shows the address to use.
#include "orvel-node/natsbus/tool_address.h"

#include <gtest/gtest.h>

namespace orvel::node::natsbus {
namespace {

TEST(ToolAddress, TheKeepersToolsGoByTheirBareNames) {
  struct Case {
    const char* text;
    const char* module;
    const char* tool;
    const char* node;
  } cases[] = {
      {"conditions_history", "orvel-conditions", "conditions_history", ""},
      {"conditions_held@node-b", "orvel-conditions", "conditions_held", "node-b"},
      {"orvel_conditions_first_views", "orvel-conditions", "orvel_conditions_first_views", ""},
      {"conditions", "orvel-conditions", "conditions", ""},
      {"silence", "orvel-conditions", "silence", ""},
      // Full addresses as they parse.
      {"orvel-conditions.conditions_history", "orvel-conditions", "conditions_history", ""},
      {"bucketlink.bucketlink.link@node-a", "bucketlink", "bucketlink.link", "node-a"},
  };
  for (const auto& c : cases) {
    auto got = ToolAddress(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().text();
    EXPECT_EQ(got->Module, c.module) << c.text;
    EXPECT_EQ(got->Tool, c.tool) << c.text;
    EXPECT_EQ(got->Node, c.node) << c.text;
  }
}

TEST(ToolAddress, AnyOtherBareNameIsRefusedWithTheAddressToUse) {
  auto got = ToolAddress("condition_history@node-a");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(),
            "condition_history@node-a names no module: ask MODULE.condition_history@node-a (the keeper's own tools "
            "go by their names alone: conditions, silence, resync, conditions_history, conditions_held, "
            "conditions_inputs, orvel_conditions_first_views, orvel_conditions_first_view_again)");
  // A bare keeper name with a bad node, and a malformed full address, keep their own faults.
  EXPECT_FALSE(ToolAddress("conditions_held@a.b"));
  auto seat = ToolAddress("seat:conditions");
  ASSERT_FALSE(seat);
  EXPECT_NE(seat.error().text().find("names no seat and verb"), std::string::npos) << seat.error().text();
}

}  // namespace
}  // namespace orvel::node::natsbus

#include "orvel-node/natsbus/list_pages.h"

#include <gtest/gtest.h>

#include "sdk/base/testing/ok.h"

namespace orvel::node::natsbus {
namespace {

TEST(ListPages, OnlyTheConditionsListIsAskedInPages) {
  struct Case {
    const char* module;
    const char* tool;
    const char* arguments;
    bool lists;
  };
  const Case cases[] = {
      {"orvel-conditions", "conditions", "{}", true},
      {"orvel-conditions", "orvel-conditions.conditions", R"({"severity":"urgent"})", true},
      {"orvel-conditions", "conditions", R"({"key":"machine.a.disk-full"})", false},
      {"orvel-conditions", "conditions", R"({"history":"true"})", false},
      {"orvel-conditions", "conditions", R"({"history":true})", false},
      {"orvel-conditions", "conditions_history", "{}", false},
      {"bucketlink", "conditions", "{}", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ListsConditions(c.module, c.tool, json::Parse(c.arguments).value()), c.lists)
        << c.module << " " << c.tool << " " << c.arguments;
  }
}

TEST(ListPages, PagesJoinIntoTheAnswerTheListGivesWhole) {
  const std::string first = R"({"conditions":[{"key":"a"},{"key":"b"}],"counted":{"S9 x":3},"next":"u-1-b",)"
                            R"("note":"n","open":3})";
  const std::string last = R"({"conditions":[{"key":"c"}],"counted":{"S9 x":3},"note":"n","open":3})";
  auto next = NextPage(first);
  ASSERT_OK(next);
  EXPECT_EQ(*next, std::optional<std::string>("u-1-b"));
  auto none = NextPage(last);
  ASSERT_OK(none);
  EXPECT_FALSE(none->has_value());

  auto joined = JoinPages({first, last});
  ASSERT_OK(joined);
  EXPECT_EQ(*joined, R"({"conditions":[{"key":"a"},{"key":"b"},{"key":"c"}],"counted":{"S9 x":3},"note":"n","open":3})");
  // One page is the answer as it came, byte for byte.
  auto one = JoinPages({last});
  ASSERT_OK(one);
  EXPECT_EQ(*one, last);
  EXPECT_FALSE(JoinPages({first, R"({"counted":{}})"}));
}

}  // namespace
}  // namespace orvel::node::natsbus

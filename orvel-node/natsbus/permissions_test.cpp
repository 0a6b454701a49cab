/*
 * Checks the permissions writer from both ends: the demo world must produce the stored sample
 * exactly, and faulty worlds must be refused with the exact error text. A change to the wording,
 * order or indentation of the output therefore needs the sample written anew.
 */
#include "orvel-node/natsbus/permissions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace orvel::node::natsbus {
namespace {

// A file that cannot be opened gives an empty string rather than a failure here; for the sample,
// the comparison then fails.
std::string Slurp(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Permissions, TheSampleIsWhatTheCommandWritesForTheDemosWorld) {
  auto world = ReadWorld(Slurp(ORVEL_DEMO_WORLD));
  ASSERT_TRUE(world) << world.error().text();
  auto conf = PermissionsConf(*world);
  ASSERT_TRUE(conf) << conf.error().text();
  EXPECT_EQ(*conf, Slurp(ORVEL_SAMPLE_PERMISSIONS)) << "write it anew: orvel-node permissions "
                                                       "orvel-node/natsbus/demo-world.json";
  EXPECT_EQ(conf->find("password: \""), std::string::npos) << "no password in the file";
}

// Each world carries a single fault, so the message shows which check caught it. The third leaves
// out "modules" on its node, which is allowed, and fails only for the shared user name.
TEST(Permissions, AWorldThatCannotBeTrustedIsRefused) {
  struct Case {
    const char* world;
    const char* error;
  } cases[] = {
      {R"({"nodes": [{"node": "a", "modules": ["m"]}]})",
       "permissions: \"a\" runs \"m\", which the world does not describe"},
      {R"({"nodes": [{"node": "a.b", "modules": []}]})",
       "permissions: the node \"a.b\" is not a name of ASCII letters, digits, '_' and '-'"},
      {R"({"nodes": [{"node": "a"}], "operators": ["a"]})", "permissions: the user \"a\" is named twice"},
      {R"({"operators": ["*"]})", "permissions: the operator \"*\" is not a name of ASCII letters, digits, '_' and '-'"},
      {R"({"modules": {"m": {"follows": ["findings"]}}})",
       "permissions: \"m\" follows \"findings\", which names no owner (<module>.<state>)"},
      {R"({"modules": {"m": {"hears": ["a.>.b"]}}})", "permissions: m hears \"a.>.b\", which is not a subject"},
      {R"({"modules": {"m": {"hears": ["a..b"]}}})", "permissions: m hears \"a..b\", which is not a subject"},
  };
  for (const auto& c : cases) {
    auto world = ReadWorld(c.world);
    // Stops the test if a world is accepted, since there would be no error to read on the next
    // line.
    ASSERT_FALSE(world) << c.world;
    EXPECT_EQ(world.error().text(), c.error) << c.world;
  }
}

TEST(Permissions, PasswordsAreNamedByVariables) {
  EXPECT_EQ(PasswordVariable("node-a"), "ORVEL_PASSWORD_NODE_A");
  EXPECT_EQ(PasswordVariable("op_1"), "ORVEL_PASSWORD_OP_1");
}

}  // namespace
}  // namespace orvel::node::natsbus

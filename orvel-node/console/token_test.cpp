/*
 * Checks which texts a token accepts, which texts cannot become one, and what the errors say. The
 * file test writes, rewrites and then removes a single path, so its steps depend on their order.
 */
#include "orvel-node/console/token.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace orvel::console {
namespace {

TEST(Token, MatchesOnlyItsOwnText) {
  auto token = Token::FromText("0123456789abcdef-secret\n");
  ASSERT_TRUE(token) << token.error().text();
  struct Case {
    const char* given;
    bool matches;
  } cases[] = {
      {"0123456789abcdef-secret", true},   {"  0123456789abcdef-secret \n", true},  // as copied from a terminal
      {"0123456789abcdef-secreT", false},  {"0123456789abcdef-secre", false},
      {"0123456789abcdef-secret0", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(token->Matches(c.given), c.matches) << c.given;
}

TEST(Token, RefusesShortOrBlank) {
  // The last text has 15 characters, one too few; the text accepted below has exactly 16.
  for (const char* text : {"", " \n", "short", "0123456789abcde"}) {
    auto token = Token::FromText(text);
    ASSERT_FALSE(token) << text;
    EXPECT_NE(token.error().text().find("at least 16 characters"), std::string::npos) << token.error().text();
  }
  EXPECT_TRUE(Token::FromText("0123456789abcdef"));
}

TEST(Token, ReadsItsFileAndWrapsWhyNot) {
  std::string path = ::testing::TempDir() + "/console-token";
  // The unnamed stream closes at the end of this statement, so the text is in the file before
  // FromFile opens it.
  std::ofstream(path) << "a-token-of-twenty-one\n";
  auto token = Token::FromFile(path);
  ASSERT_TRUE(token) << token.error().text();
  EXPECT_TRUE(token->Matches("a-token-of-twenty-one"));

  std::ofstream(path) << "tiny\n";
  auto tiny = Token::FromFile(path);
  ASSERT_FALSE(tiny);
  // A match of rfind from position 0 can only be at the start, so this checks the prefix: the
  // file's path, then FromText's own message.
  EXPECT_EQ(tiny.error().text().rfind("the console's token file " + path + ": a console token", 0), 0u)
      << tiny.error().text();
  EXPECT_FALSE(tiny.error().cause().ok());
  std::remove(path.c_str());

  // The path was removed just above, so this takes the branch where opening fails.
  auto missing = Token::FromFile(path);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("is not readable"), std::string::npos);
}

}  // namespace
}  // namespace orvel::console

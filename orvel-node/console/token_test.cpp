/*
 * Checks how a token is accepted, matched, read from a file and newly written. The first two tests
 * work on text alone; the other two use real files, which they remove at the end. The last one
 * feeds a written file back through the reader, so writer and reader are held to the same format.
 */
#include "orvel-node/console/token.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <fmt/format.h>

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

// The last text has 15 characters, one below the minimum, and the 16-character one after the loop
// is just enough; together they pin the boundary.
TEST(Token, RefusesShortOrBlank) {
  for (const char* text : {"", " \n", "short", "0123456789abcde"}) {
    auto token = Token::FromText(text);
    ASSERT_FALSE(token) << text;
    EXPECT_NE(token.error().text().find("at least 16 characters"), std::string::npos) << token.error().text();
  }
  EXPECT_TRUE(Token::FromText("0123456789abcdef"));
}

TEST(Token, ReadsItsFileAndWrapsWhyNot) {
  std::string path = ::testing::TempDir() + "/console-token";
  std::ofstream(path) << "a-token-of-twenty-one\n";
  auto token = Token::FromFile(path);
  ASSERT_TRUE(token) << token.error().text();
  EXPECT_TRUE(token->Matches("a-token-of-twenty-one"));

  std::ofstream(path) << "tiny\n";
  auto tiny = Token::FromFile(path);
  ASSERT_FALSE(tiny);
  // Finding the text at position 0 makes this a prefix check: the path comes first, then the
  // reason from the text check.
  EXPECT_EQ(tiny.error().text().rfind("the console's token file " + path + ": a console token", 0), 0u)
      << tiny.error().text();
  // The inner error must survive as the cause, not only as words in the message.
  EXPECT_FALSE(tiny.error().cause().ok());
  std::remove(path.c_str());

  // The file was removed just above, so this reaches the failure to open, not the one for short
  // text.
  auto missing = Token::FromFile(path);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("is not readable"), std::string::npos);
}

TEST(Token, ANewTokenIsRandomAndReadableByItsOwnerOnly) {
  char folder[] = "/tmp/orvel-token.XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/token";
  // Even over a file others could read, and under a lax umask.
  std::ofstream(path) << "old\n";
  ::chmod(path.c_str(), 0644);
  // The umask belongs to the whole process, so it is put back right after the call. The file
  // already exists with mode 0644, so 0600 below can only come from the explicit change of mode.
  mode_t was = ::umask(0);
  Error err = WriteNewToken(path);
  ::umask(was);
  ASSERT_FALSE(err) << err.text();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(path);
  std::string first;
  std::getline(in, first);
  // getline drops the newline, leaving the 32 characters alone.
  EXPECT_EQ(first.size(), 32u) << first;
  auto token = Token::FromFile(path);
  ASSERT_TRUE(token) << token.error().text();
  EXPECT_TRUE(token->Matches(first));
  ASSERT_FALSE(WriteNewToken(path));
  std::ifstream again(path);
  std::string second;
  std::getline(again, second);
  EXPECT_NE(second, first);
  // Opening creates a file but not its parent folder, so the system's own reason must appear in
  // the message.
  Error missing = WriteNewToken(std::string(folder) + "/missing/token");
  EXPECT_EQ(missing.text(), fmt::format("the console's token file {}/missing/token cannot be written: No such file or "
                                        "directory",
                                        folder));
  std::remove(path.c_str());
  ::rmdir(folder);
}

}  // namespace
}  // namespace orvel::console

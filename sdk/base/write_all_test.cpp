/*
 * Runs WriteAll against real pipes and the invalid descriptor -1, checking the bytes that arrive,
 * the result and the errno left behind.
 */
#include "sdk/base/write_all.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

namespace orvel {
namespace {

// A buffer many times a pipe's capacity goes out whole, in the order
// written, while the reader takes it in small reads.
TEST(WriteAll, ABufferLargerThanThePipeGoesOutWholeAndInOrder) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_GT(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  std::string sent;
  // Successive numbers keep the text from repeating, so a lost or swapped part shows in the
  // comparison.
  for (int i = 0; sent.size() < 1 << 20; ++i) sent += std::to_string(i) + ',';
  std::string got;
  std::thread reader([&] {
    char buf[1000];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  });
  // Not an ASSERT: returning here would destroy a joinable thread, which terminates the process.
  // The reader's loop ends only once the write end is closed, so that precedes the join.
  EXPECT_TRUE(WriteAll(fds[1], sent));
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(got, sent);
}

TEST(WriteAll, AnEmptyBufferWritesNothingAndSucceeds) { EXPECT_TRUE(WriteAll(-1, "")); }

TEST(WriteAll, AWriteThatFailsIsFalseWithItsErrno) {
  EXPECT_FALSE(WriteAll(-1, "x"));
  EXPECT_EQ(errno, EBADF);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  struct sigaction ignore {};
  // By default SIGPIPE would kill the test process before write could return EPIPE.
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
  EXPECT_FALSE(WriteAll(fds[1], "nobody reads"));
  EXPECT_EQ(errno, EPIPE);
  ::sigaction(SIGPIPE, &before, nullptr);
  ::close(fds[1]);
}

}  // namespace
}  // namespace orvel

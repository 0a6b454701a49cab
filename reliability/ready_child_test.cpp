/*
 * Runs small shell scripts through StartAndAwaitReady and checks how the wait ends: with success
 * once a script prints its ready line, or with the owner's own error when the script exits first.
 * Owner supplies the callbacks, keeps the lines under its mutex and stops the script when it is
 * destroyed.
 */
#include "reliability/ready_child.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace orvel::reliability {
namespace {

using namespace std::chrono_literals;

// An owner that keeps every line and is ready at the line "ready".
struct Owner {
  std::mutex mu;
  std::condition_variable said;
  bool ended = false;
  bool ready = false;
  std::vector<std::string> lines;
  std::unique_ptr<node::ModulePipes> pipes;

  Error Start(const std::string& script) {
    ReadyLines watch{&mu, &said, &ended,
                     [this](std::string line) {
                       std::lock_guard lock(mu);
                       // Once set, ready stays set: a later line cannot clear it.
                       ready = ready || line == "ready";
                       lines.push_back(std::move(line));
                       said.notify_all();
                     },
                     [this] { return ready; },
                     [this] { return Error::New("not ready after " + std::to_string(lines.size()) + " lines"); }};
    return StartAndAwaitReady(pipes, "/bin/sh", {"-c", script}, watch, 20s);
  }
  ~Owner() {
    if (pipes) {
      // A script ending in cat runs until its input ends, so Wait must come after this.
      pipes->CloseInput();
      (void)pipes->Wait();
    }
  }
};

TEST(StartAndAwaitReady, ReturnsOnceTheProgramSaysItIsReadyWithEveryLineBeforeHanded) {
  Owner owner;
  // The program goes on running (reading its input) after its ready line.
  ASSERT_FALSE(owner.Start("echo one; echo ready; cat >/dev/null"));
  // The program is still running, so its reading thread may yet touch these members.
  std::lock_guard lock(owner.mu);
  EXPECT_EQ(owner.lines, (std::vector<std::string>{"one", "ready"}));
  EXPECT_FALSE(owner.ended);
}

TEST(StartAndAwaitReady, AProgramThatEndsBeforeItIsReadyFailsWithTheOwnersWhy) {
  Owner owner;
  Error err = owner.Start("echo one; echo two");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "not ready after 2 lines");
  ASSERT_TRUE(owner.pipes);
}

}  // namespace
}  // namespace orvel::reliability

// Every program's command line, on one convention: -h and --help print the
// usage on standard output and end with 0, --version prints the name and
// the project's version, an unknown option or a missing value is named on
// standard error and ends with 2. The module programs take no options: they
// answer --help and --version alike and refuse any other argument with 2
// before they serve anything. The benchmarks are
// asked only these, which end them before they measure anything.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/cli/version.h"

extern char** environ;

namespace orvel::cli {
namespace {

struct Ran {
  int status = -1;  // the exit status; -1 when it did not exit by itself
  std::string out, err;
};

// Runs `path` with `args` and nothing on its standard input; a program
// still running after 20 s is killed.
Ran Spawn(const std::string& path, const std::vector<std::string>& args) {
  Ran ran;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return ran;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> words{path};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return ran;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&ran.out, &ran.err};
  int open = 2;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// A program, and one of its options that takes a value ("" for a program
// without such an option).
struct Program {
  std::string name;
  std::string path;
  std::string valueOption;
};

// The programs that take options (the build lists them).
const std::vector<Program>& Programs() {
  static const std::vector<Program> programs = {
#include "with_options.inc"
  };
  return programs;
}

// The module programs, which take none.
const std::vector<Program>& Modules() {
  static const std::vector<Program> modules = {
#include "modules.inc"
  };
  return modules;
}

// Every program: --help, --version and a wrong option read the same in all.
std::vector<Program> Every() {
  std::vector<Program> every = Programs();
  every.insert(every.end(), Modules().begin(), Modules().end());
  return every;
}

TEST(CommandLines, HelpPrintsTheUsageOnStandardOutput) {
  for (const auto& p : Every()) {
    for (std::string help : {"--help", "-h"}) {
      Ran ran = Spawn(p.path, {help});
      EXPECT_EQ(ran.status, 0) << p.name << " " << help << "\n" << ran.err;
      EXPECT_TRUE(ran.out.starts_with("Usage: " + p.name + " ")) << p.name << " " << help << "\n" << ran.out;
      EXPECT_NE(ran.out.find("--version"), std::string::npos) << p.name << "\n" << ran.out;
      if (!p.valueOption.empty()) {
        EXPECT_NE(ran.out.find(p.valueOption), std::string::npos) << p.name;
      }
      EXPECT_EQ(ran.err, "") << p.name << " " << help;
    }
  }
}

TEST(CommandLines, VersionPrintsTheProjectsVersion) {
  for (const auto& p : Every()) {
    Ran ran = Spawn(p.path, {"--version"});
    EXPECT_EQ(ran.status, 0) << p.name << "\n" << ran.err;
    EXPECT_EQ(ran.out, p.name + " " + kVersion + "\n") << p.name;
    EXPECT_EQ(ran.err, "") << p.name;
  }
}

TEST(CommandLines, AnUnknownOptionIsNamedAndEndsWithTwo) {
  for (const auto& p : Every()) {
    for (std::string wrong : {"--no-such-option", "-Z"}) {
      Ran ran = Spawn(p.path, {wrong});
      EXPECT_EQ(ran.status, 2) << p.name << " " << wrong << "\n" << ran.err;
      EXPECT_TRUE(ran.err.starts_with(p.name + ": ")) << p.name << "\n" << ran.err;
      EXPECT_NE(ran.err.find(wrong), std::string::npos) << p.name << "\n" << ran.err;
      EXPECT_NE(ran.err.find("--help"), std::string::npos) << p.name << "\n" << ran.err;
      EXPECT_EQ(ran.out, "") << p.name;
    }
  }
}

TEST(CommandLines, AMissingValueIsNamedAndEndsWithTwo) {
  for (const auto& p : Programs()) {
    if (p.valueOption.empty()) continue;
    Ran ran = Spawn(p.path, {p.valueOption});
    EXPECT_EQ(ran.status, 2) << p.name << "\n" << ran.err;
    EXPECT_TRUE(ran.err.starts_with(p.name + ": " + p.valueOption)) << p.name << "\n" << ran.err;
    EXPECT_EQ(ran.out, "") << p.name;
  }
}

const Program& Named(const std::string& name) {
  for (const auto& p : Programs()) {
    if (p.name == name) return p;
  }
  static const Program none;
  return none;
}

// orvel-node's own lines carry their time and level from --log-level up;
// the module's lines pass through as it wrote them.
TEST(CommandLines, OrvelNodesLogLevelKeepsItsOwnLinesAndNeverTheModules) {
  const std::regex own(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (info|warn|error) \[orvel-node\] .*)");
  const std::string module = "echo its own line >&2; echo not a message";
  struct Case {
    std::vector<std::string> level;
    std::vector<std::string> levels;  // of orvel-node's lines, in order
  } cases[] = {
      {{}, {"info", "warn"}},
      {{"--log-level", "warn"}, {"warn"}},
      {{"--log-level", "error"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.level;
    for (std::string a : {"--module", "x", "--", "/bin/sh", "-c"}) args.push_back(a);
    args.push_back(module);
    Ran ran = Spawn(Named("orvel-node").path, args);
    EXPECT_EQ(ran.status, 1) << ran.err;  // the module ended before it answered
    std::istringstream lines(ran.err);
    std::vector<std::string> levels;
    int modules = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line == "its own line") {
        ++modules;
        continue;
      }
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, own)) << line;
      levels.push_back(m[1]);
      if (m[1] == "warn") {
        EXPECT_TRUE(line.ends_with("the module x wrote a line that is not a message: not a message")) << line;
      }
    }
    EXPECT_EQ(levels, c.levels) << ran.err;
    EXPECT_EQ(modules, 1) << ran.err;
  }
}

TEST(CommandLines, AModuleProgramRefusesAnyOtherArgumentBeforeServing) {
  ASSERT_EQ(Modules().size(), 2u);
  for (const auto& m : Modules()) {
    for (std::string arg : {"serve", "--node", "-v"}) {
      Ran ran = Spawn(m.path, {arg});
      EXPECT_EQ(ran.status, 2) << m.name << " " << arg << "\n" << ran.err;
      EXPECT_TRUE(ran.err.starts_with(m.name + ": ")) << m.name << "\n" << ran.err;
      EXPECT_NE(ran.err.find(arg), std::string::npos) << m.name << "\n" << ran.err;
      EXPECT_EQ(ran.out, "") << m.name << " " << arg;  // nothing served, not even a greeting
    }
  }
}

}  // namespace
}  // namespace orvel::cli

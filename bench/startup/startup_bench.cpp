// Start-up to the first answer: how long each program takes from being
// started to answering "initialize", against a trivial C++ program that
// reads a line and answers it, measured in turn in one run, in an order
// shuffled each round. Prints the medians and each program's ratio to the
// bound.
//
//   startup_bench [--rounds N]
//
// ORVEL_BENCH_BIN names another folder to take the programs from (to set
// another build or link of them beside this one).
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sdk/cli/command_line.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Program {
  std::string label;
  std::string path;
  std::vector<std::string> env;  // added to this process's environment
};

// Starts `p`, sends "initialize" and returns the microseconds until the
// answer's line arrived; negative when it never came.
double TimeToFirstAnswer(const Program& p) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
  for (const std::string& e : p.env) envText.push_back(e);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = p.path;
  char* argv[] = {path.data(), nullptr};
  const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"
                              "\n";
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) return -1;
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  double took = -1;
  if (write(in[1], request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    for (;;) {
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      if (std::find(buf, buf + n, '\n') != buf + n) {
        took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        break;
      }
    }
  }
  close(in[1]);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return took;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The files bucketlink reads at start, in a temporary folder.
std::vector<std::string> BucketlinkFiles(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "links");
  std::ofstream(dir / "store.json") << R"({"scheme":"http","at":"127.0.0.1","port":9000,"region":"us-east-1"})";
  std::ofstream(dir / "receives.json") << R"({"v":1,"grants":[]})";
  return {"BUCKETLINK_CONFIG=" + (dir / "store.json").string(), "ORVEL_MINIO_LINKS=" + (dir / "links").string(),
          "ORVEL_RECEIVES=" + (dir / "receives.json").string()};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 60;
  auto app = orvel::cli::App("startup_bench",
                             "Start-up to the first answer of each program against a trivial C++ program.");
  app->add_option("--rounds", rounds, "rounds measured")->check(CLI::PositiveNumber)->capture_default_str();
  if (auto ended = orvel::cli::Parse(*app, argc, argv)) return *ended;
  const char* binEnv = std::getenv("ORVEL_BENCH_BIN");
  const std::string bin = binEnv != nullptr && *binEnv != '\0' ? binEnv : ORVEL_BIN_DIR;
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("startup-bench-{}", getpid());
  std::vector<Program> programs = {
      {"trivial C++ (the bound)", bin + "/startup-trivial", {}},
      {"orvel-conditions", bin + "/orvel-conditions", {"ORVEL_SERVED_MODULE=orvel-conditions"}},
      {"bucketlink", bin + "/bucketlink", BucketlinkFiles(dir)},
  };
  programs[2].env.push_back("ORVEL_SERVED_MODULE=bucketlink");
  std::vector<std::vector<double>> times(programs.size());
  // A program's start is slower right after some others have ended (one
  // that ran many threads, say), so each round takes them in a new order:
  // none always follows the same one. The seed is fixed, so every run
  // takes the same orders.
  std::mt19937 shuffle(20261221);
  std::vector<size_t> order(programs.size());
  std::iota(order.begin(), order.end(), size_t{0});
  for (int r = 0; r < rounds + 3; ++r) {
    std::shuffle(order.begin(), order.end(), shuffle);
    for (size_t i : order) {
      double t = TimeToFirstAnswer(programs[i]);
      if (t < 0) {
        std::fprintf(stderr, "%s gave no answer\n", programs[i].label.c_str());
        return 1;
      }
      if (r >= 3) times[i].push_back(t);  // the first rounds warm the page cache
    }
  }
  std::filesystem::remove_all(dir);
  const double bound = Median(times[0]);
  fmt::print("start-up to the initialize answer, median of {} rounds:\n", rounds);
  for (size_t i = 0; i < programs.size(); ++i) {
    fmt::print("  {:<26} {:8.0f} us   {:.2f}x the bound\n", programs[i].label, Median(times[i]),
               Median(times[i]) / bound);
  }
  return 0;
}

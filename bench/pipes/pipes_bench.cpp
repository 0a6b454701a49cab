// Whole programs over pipes: tool calls answered per second by each program,
// sequentially and with 64 calls in flight, against the pipe bound (a
// program that answers every line with a fixed line) measured in the same
// run, once with the harness and the programs together on one CPU and once
// apart, on different CPUs. Answers are counted by their first bytes only, so
// the harness costs little. orvel-conditions is asked "conditions_inputs";
// bucketlink is asked "bucketlink.link" without a caller's proof, which its
// tool refuses without reading a file. Prints medians and ratios, and what
// each program spent per call over the whole run (CPU, context switches).
//
//   pipes_bench [--rounds N] [--harness-cpus CPUS --program-cpus CPUS]
//               [--only PROGRAM] [--phase sequential|in-flight]
//
// Together, the harness and the programs share the first CPU of the
// harness's list; apart, the harness runs on its list and the programs on
// theirs (each list "3" or "3,4"; the first two CPUs this process may use
// unless given).
//
// --only keeps the one program whose path ends with it, and --phase one of
// the two measures, for counting one program's costs with an outside tool;
// ratios are then meaningless.
//
// ORVEL_BENCH_BIN names another folder to take the programs from (to set
// an earlier build beside this one).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sdk/base/write_all.h"
#include "sdk/cli/command_line.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Program {
  std::string label;
  std::string path;
  std::vector<std::string> env;
  std::string callHead;  // the call up to its id
  std::string callTail;  // the call after its id
};

struct Child {
  pid_t pid = -1;
  int to = -1;
  int from = -1;
};

// CPUs as "3" or "3,4,5".
// Why `text` is no list of CPUs ("3" or "3,4"), or "" when it is one.
std::string NotCpus(const std::string& text) {
  static const std::regex cpus("[0-9]+(,[0-9]+)*");
  return std::regex_match(text, cpus) ? "" : text + " is not a list of CPUs such as 3 or 3,4";
}

std::vector<int> CpuList(const std::string& text) {
  std::vector<int> cpus;
  size_t at = 0;
  while (at < text.size()) {
    size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    cpus.push_back(std::atoi(text.substr(at, comma - at).c_str()));
    at = comma + 1;
  }
  return cpus;
}

std::string CpuText(const std::vector<int>& cpus) {
  std::string out;
  for (int c : cpus) out += (out.empty() ? "" : ",") + std::to_string(c);
  return out;
}

void Pin(pid_t pid, const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  (void)sched_setaffinity(pid, sizeof set, &set);
}

Child Start(const Program& p, const std::vector<int>& cpus) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
  for (const std::string& e : p.env) envText.push_back(e);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = p.path;
  char* argv[] = {path.data(), nullptr};
  pid_t pid = fork();
  if (pid == 0) {
    Pin(0, cpus);
    dup2(in[0], 0);
    dup2(out[1], 1);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    execve(path.c_str(), argv, envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  return {pid, in[1], out[0]};
}

// Ends the program once its input ends; what it spent, all its threads
// together.
struct rusage Stop(Child& c) {
  close(c.to);
  close(c.from);
  int status = 0;
  struct rusage used {};
  // Given a moment to end on its own, so that it spends all it would.
  pid_t ended = 0;
  for (int i = 0; i < 200 && (ended = wait4(c.pid, &status, WNOHANG, &used)) == 0; ++i) usleep(5000);
  if (ended == 0) {
    kill(c.pid, SIGTERM);
    wait4(c.pid, &status, 0, &used);
  }
  return used;
}

// Calls per second with `inFlight` calls outstanding; each read's answers
// free their slots, refilled in one write. Lines the program sends that are
// not answers to the calls (its own requests) are skipped.
double Rate(const Program& p, Child& c, int calls, int inFlight) {
  static std::vector<char> buf(1 << 20);
  size_t held = 0;  // bytes of an unfinished line at the front of buf
  long next = 1;
  auto batchOf = [&](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      out += p.callHead;
      out += std::to_string(next++);
      out += p.callTail;
      out += '\n';
    }
    return out;
  };
  auto start = Clock::now();
  int sent = std::min(inFlight, calls);
  if (!orvel::WriteAll(c.to, batchOf(sent))) return 0;
  int answered = 0;
  while (answered < calls) {
    ssize_t n = read(c.from, buf.data() + held, buf.size() - held);
    if (n <= 0) return 0;
    size_t end = held + static_cast<size_t>(n);
    size_t line = 0;
    int freed = 0;
    for (;;) {
      auto* nl = static_cast<char*>(std::memchr(buf.data() + line, '\n', end - line));
      if (nl == nullptr) break;
      std::string_view head(buf.data() + line, std::min<size_t>(7, static_cast<size_t>(nl - buf.data()) - line));
      if (head.starts_with("{\"error") || (head.starts_with("{\"id\":") && head.size() == 7 && head[6] != '"')) ++freed;
      line = static_cast<size_t>(nl - buf.data()) + 1;
    }
    held = end - line;
    std::memmove(buf.data(), buf.data() + line, held);
    answered += freed;
    int more = std::min(freed, calls - sent);
    if (more > 0) {
      if (!orvel::WriteAll(c.to, batchOf(more))) return 0;
      sent += more;
    }
  }
  return calls / std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::vector<std::string> BucketlinkFiles(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "links");
  std::ofstream(dir / "store.json") << R"({"scheme":"http","at":"127.0.0.1","port":9000,"region":"us-east-1"})";
  std::ofstream(dir / "receives.json") << R"({"v":1,"grants":[]})";
  return {"BUCKETLINK_CONFIG=" + (dir / "store.json").string(), "ORVEL_MINIO_LINKS=" + (dir / "links").string(),
          "ORVEL_RECEIVES=" + (dir / "receives.json").string(), "ORVEL_SERVED_MODULE=bucketlink"};
}

// The first two CPUs this process may use.
std::pair<int, int> TwoCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  std::vector<int> cpus;
  for (int i = 0; i < CPU_SETSIZE && cpus.size() < 2; ++i) {
    if (CPU_ISSET(i, &set)) cpus.push_back(i);
  }
  if (cpus.size() < 2) cpus.push_back(cpus.front());
  return {cpus[0], cpus[1]};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  std::string harnessCpus, programCpus, only, phase;
  auto app = orvel::cli::App("pipes_bench", "Tool calls answered per second by each program over pipes, against "
                                            "a program that answers every line with a fixed line.");
  app->add_option("--rounds", rounds, "rounds of each measure")->check(CLI::PositiveNumber)->capture_default_str();
  auto* harness = app->add_option("--harness-cpus", harnessCpus, "CPUs of the harness, \"3\" or \"3,4\"")
                      ->type_name("CPUS")
                      ->check(NotCpus, "");
  app->add_option("--program-cpus", programCpus, "CPUs of the programs apart from the harness")
      ->type_name("CPUS")
      ->check(NotCpus, "")
      ->needs(harness);
  harness->needs("--program-cpus");
  app->add_option("--only", only, "keep the one program whose path ends with PROGRAM")->type_name("PROGRAM");
  app->add_option("--phase", phase, "keep one of the two measures")->check(CLI::IsMember({"sequential", "in-flight"}));
  if (auto ended = orvel::cli::Parse(*app, argc, argv)) return *ended;
  auto [firstCpu, secondCpu] = TwoCpus();
  std::vector<int> cpuA{firstCpu}, cpuB{secondCpu};
  if (!harnessCpus.empty()) {
    cpuA = CpuList(harnessCpus);
    cpuB = CpuList(programCpus);
  }
  signal(SIGPIPE, SIG_IGN);
  const char* binEnv = std::getenv("ORVEL_BENCH_BIN");
  const std::string bin = binEnv != nullptr && *binEnv != '\0' ? binEnv : ORVEL_BIN_DIR;
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("pipes-bench-{}", getpid());
  const std::string inputsHead = R"({"jsonrpc":"2.0","id":)";
  const std::string inputsTail = R"(,"method":"tools/call","params":{"name":"conditions_inputs","arguments":{}}})";
  const std::string linkTail =
      R"(,"method":"tools/call","params":{"name":"bucketlink.link","arguments":{"bucket":"b","key":"k","method":"GET"}}})";
  std::vector<Program> programs = {
      {"pipe bound (fixed answers)", bin + "/pipe-echo", {}, inputsHead, inputsTail},
      {"orvel-conditions", bin + "/orvel-conditions", {"ORVEL_SERVED_MODULE=orvel-conditions"}, inputsHead, inputsTail},
      {"bucketlink", bin + "/bucketlink", BucketlinkFiles(dir), inputsHead, linkTail},
  };
  if (!only.empty()) {
    std::erase_if(programs, [&](const Program& p) { return !p.path.ends_with(only); });
    if (programs.empty()) return orvel::cli::Refuse(*app, "--only " + only + " names none of the programs");
  }
  const int kSequential = phase == "in-flight" ? 0 : 20000;
  constexpr int kInFlight = 64;
  const int kBatched = phase == "sequential" ? 0 : 100000;
  struct Mode {
    const char* label;
    std::vector<int> harness, program;
  };
  const Mode modes[] = {{"together", {cpuA.front()}, {cpuA.front()}}, {"apart", cpuA, cpuB}};
  for (const Mode& mode : modes) {
    Pin(0, mode.harness);
    std::vector<Child> children;
    for (const Program& p : programs) children.push_back(Start(p, mode.program));
    std::vector<std::vector<double>> seq(programs.size()), par(programs.size());
    for (size_t i = 0; i < programs.size(); ++i) {  // warm-up: threads and caches
      if (Rate(programs[i], children[i], 2000, kInFlight) <= 0 || Rate(programs[i], children[i], 2000, 1) <= 0) {
        std::fprintf(stderr, "%s gave no answers\n", programs[i].label.c_str());
        return 1;
      }
    }
    for (int r = 0; r < rounds; ++r) {
      for (size_t i = 0; i < programs.size(); ++i) {
        if (kSequential > 0) seq[i].push_back(Rate(programs[i], children[i], kSequential, 1));
        if (kBatched > 0) par[i].push_back(Rate(programs[i], children[i], kBatched, kInFlight));
      }
    }
    // Every call each program answered, warm-up included.
    const double calls = 4000.0 + rounds * double(kSequential + kBatched);
    std::vector<struct rusage> used;
    for (Child& c : children) used.push_back(Stop(c));
    fmt::print("{} (harness on CPU {}, programs on CPU {}), medians of {} rounds:\n", mode.label, CpuText(mode.harness),
               CpuText(mode.program), rounds);
    const double seqBound = Median(seq[0]), parBound = Median(par[0]);
    for (size_t i = 0; i < programs.size(); ++i) {
      fmt::print("  {:<28} sequential {:8.0f}/s ({:.2f} of the bound)   {} in flight {:8.0f}/s ({:.2f} of the bound)\n",
                 programs[i].label, Median(seq[i]), Median(seq[i]) / seqBound, kInFlight, Median(par[i]),
                 Median(par[i]) / parBound);
      auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
      const struct rusage& u = used[i];
      fmt::print("  {:<28} per call: {:.2f} us of CPU, {:.4f} context switches ({:.4f} involuntary)\n", "",
                 (seconds(u.ru_utime) + seconds(u.ru_stime)) * 1e6 / calls, double(u.ru_nvcsw + u.ru_nivcsw) / calls,
                 double(u.ru_nivcsw) / calls);
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}

// Starting, feeding, reading and waiting for one module program.
#include "reliability/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "sdk/base/write_all.h"

// Runs a program with its standard input and output on pipes or a socket and its standard error in
// a temporary file. Start sets up the descriptors and spawns it; Write feeds it, and ReadLine
// moves output into buf_ and cuts lines from there. ended_ marks the end of output, whether read
// from the child or forced by Drop. Wait reaps the process and keeps the result, which the
// destructor relies on when it kills, reaps, closes and removes the file.
extern char** environ;

namespace orvel::reliability {

namespace {

Error systemError(std::string_view what) { return Error::New(fmt::format("{}: {}", what, std::strerror(errno))); }

// "VmRSS:	  1234 kB" -> 1234 * 1024.
std::int64_t kilobytes(const std::string& line) {
  // With no colon, find gives npos and npos + 1 wraps to 0, so the whole line is parsed.
  // Extraction skips the blanks and stops before the unit.
  std::istringstream in(line.substr(line.find(':') + 1));
  std::int64_t n = 0;
  in >> n;
  return n * 1024;
}

}  // namespace

std::optional<ProcessStatus> StatusOf(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  if (!in) return std::nullopt;
  ProcessStatus s;
  bool any = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) s.rss = kilobytes(line), any = true;
    if (line.starts_with("VmHWM:")) s.hwm = kilobytes(line), any = true;
    // The thread count has no unit, so the factor is divided out again: 8 threads become 8192,
    // then 8.
    if (line.starts_with("Threads:")) s.threads = kilobytes(line) / 1024;
  }
  // A zombie has no memory lines left.
  if (!any) return std::nullopt;
  return s;
}

Result<std::unique_ptr<Child>> Child::Start(const std::string& path, const std::map<std::string, std::string>& env,
                                            Link link) {
  // A child that went away must not end the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<Child> c(new Child());
  int childIn = -1, childOut = -1;
  if (link == Link::Socket) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return Fail(systemError("a socket pair"));
    // Both ends share one descriptor here, so CloseInput must not close it and Drop closes it
    // once, through out_.
    c->in_ = c->out_ = pair[0];
    c->socket_ = true;
    childIn = childOut = pair[1];
  } else {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return Fail(systemError("a pipe"));
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return Fail(systemError("a pipe"));
    }
    c->in_ = in[1];
    c->out_ = out[0];
    childIn = in[0];
    childOut = out[1];
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "module-stderr-XXXXXX").string();
  // mkstemp writes the chosen name over the X's in place, so pattern holds the real path
  // afterwards.
  int errFd = ::mkstemp(pattern.data());
  if (errFd < 0) return Fail(systemError("a file for standard error"));
  c->stderrPath_ = pattern;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 stay open across exec, while the close-on-exec originals do not.
  posix_spawn_file_actions_adddup2(&actions, childIn, 0);
  posix_spawn_file_actions_adddup2(&actions, childOut, 1);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv(*e);
    if (auto eq = kv.find('='); eq != std::string_view::npos) {
      merged[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
    }
  }
  // Applied after the inherited variables, so a name in env replaces the inherited value instead
  // of appearing twice.
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> envs;
  for (const auto& [k, v] : merged) envs.push_back(k + "=" + v);
  std::vector<char*> cenv;
  // Pointers are taken only once envs is complete, since growing it could move the strings they
  // point into.
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  std::string arg0 = path;
  char* argv[] = {arg0.data(), nullptr};
  int rc = ::posix_spawn(&c->pid_, path.c_str(), &actions, nullptr, argv, cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(errFd);
  ::close(childIn);
  // Keeping the child's output end open here would stop ReadLine from ever seeing the end of a
  // pipe. For a socket both names are one descriptor, closed just above.
  if (childOut != childIn) ::close(childOut);
  if (rc != 0) {
    c->pid_ = -1;
    // posix_spawn returns its error number, so the text comes from rc and not errno.
    return Fail(Error::New(fmt::format("starting {}: {}", path, std::strerror(rc))));
  }
  return c;
}

Child::~Child() {
  // A reaped pid may already belong to another process, so it is not signalled.
  if (pid_ > 0 && !waited_) {
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::milliseconds(10000));
  }
  Drop();
  if (!stderrPath_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(stderrPath_, ignored);
  }
}

bool Child::Write(std::string_view bytes) {
  std::lock_guard lock(writeMu_);
  // The lock is held for the whole write, so CloseInput and Drop wait while a write is blocked.
  return in_ >= 0 && WriteAll(in_, bytes);
}

void Child::CloseInput() {
  std::lock_guard lock(writeMu_);
  if (in_ < 0) return;
  if (socket_) {
    ::shutdown(in_, SHUT_WR);
  } else {
    ::close(in_);
  }
  in_ = -1;
}

void Child::Drop() {
  {
    std::lock_guard lock(writeMu_);
    if (!socket_ && in_ >= 0) ::close(in_);
    in_ = -1;
  }
  if (out_ >= 0) ::close(out_);
  out_ = -1;
  ended_ = true;
}

std::optional<std::string> Child::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Buffered lines go first, even after the deadline or the end of output. If one read brings
    // "a\nb\nc", two calls return "a" and "b"; "c" waits for more bytes or the end.
    if (auto nl = buf_.find('\n'); nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return line;
    }
    if (ended_ || out_ < 0) {
      if (buf_.empty()) return std::nullopt;
      std::string last;
      last.swap(buf_);
      return last;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Less than a millisecond left counts as none, and a zero timeout returns only what is already
    // buffered.
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{out_, POLLIN, 0};
    int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[65536];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error such as a reset both end the output; the next pass hands out
    // what remains in buf_.
    if (n <= 0) {
      ended_ = true;
      continue;
    }
    buf_.append(chunk, static_cast<size_t>(n));
  }
}

bool Child::AwaitUnread(std::chrono::milliseconds timeout) {
  if (out_ < 0) return false;
  pollfd fd{out_, POLLIN, 0};
  // Looks only at the descriptor, not at lines already in buf_. A pipe that hung up with nothing
  // unread reports no POLLIN, giving false.
  return ::poll(&fd, 1, static_cast<int>(timeout.count())) == 1 && (fd.revents & POLLIN) != 0;
}

int Child::Wait(std::chrono::milliseconds timeout) {
  if (!waited_ && pid_ > 0) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      pid_t got = ::waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        // A process can be reaped only once, so the result is kept and later calls return it at
        // once.
        waited_ = true;
        if (WIFEXITED(status)) status_ = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) signal_ = WTERMSIG(status);
        break;
      }
      if (got < 0 && errno != EINTR) break;
      // Checked after waitpid, so a zero timeout still looks once.
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return waited_ ? status_ : -1;
}

std::string Child::Stderr() const {
  // Opening the file anew gives this read its own offset, leaving the child's write position
  // alone.
  std::ifstream in(stderrPath_, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace orvel::reliability

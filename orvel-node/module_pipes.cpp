// Pipes, the child process and the line-reading thread of ModulePipes.
#include "orvel-node/module_pipes.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "sdk/base/write_all.h"

// Both ways of starting a module end in the same object: one pipe in each direction, and a third,
// stop_, that the destructor writes to so the reading thread wakes. ReadLoop cuts the module's
// output into lines, and Take gives them to the sink or queues them for Next. mu_ guards the queue
// and ended_, while writeMu_ guards toModule_, so a write never meets a descriptor being closed.
// The sink and descriptors must be in place before the reading thread starts, because it uses them
// without a lock.
extern char** environ;

namespace orvel::node {

namespace {

Error PipeError(const char* what) { return Error::New(fmt::format("{}: {}", what, std::strerror(errno))); }

}  // namespace

Result<std::unique_ptr<ModulePipes>> ModulePipes::InProcess(Serve serve) { return InProcess(std::move(serve), {}); }

Result<std::unique_ptr<ModulePipes>> ModulePipes::InProcess(Serve serve, LineSink sink) {
  // Without this, writing to a module that has gone would kill the whole process; ignored, the
  // signal becomes a failed write. The setting is process-wide.
  std::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return Fail(PipeError("making a pipe"));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return Fail(PipeError("making a pipe"));
  }
  std::unique_ptr<ModulePipes> p(new ModulePipes());
  p->toModule_ = in[1];
  p->fromModule_ = out[0];
  p->sink_ = std::move(sink);
  if (::pipe2(p->stop_, O_CLOEXEC) != 0) return Fail(PipeError("making a pipe"));
  ModulePipes* raw = p.get();
  int moduleIn = in[0], moduleOut = out[1];
  p->served_ = std::thread([raw, serve = std::move(serve), moduleIn, moduleOut] {
    // Written on the serving thread and read by Wait after the join, so it needs no lock. Closing
    // moduleOut afterwards is what lets ReadLoop see the end of the output.
    raw->servedError_ = serve(moduleIn, moduleOut);
    ::close(moduleIn);
    ::close(moduleOut);
  });
  p->reader_ = std::thread([raw] { raw->ReadLoop(); });
  return p;
}

Result<std::unique_ptr<ModulePipes>> ModulePipes::Spawn(const std::string& path, const std::vector<std::string>& args,
                                                        const std::map<std::string, std::string>& env) {
  return Spawn(path, args, env, {});
}

Result<std::unique_ptr<ModulePipes>> ModulePipes::Spawn(const std::string& path, const std::vector<std::string>& args,
                                                        const std::map<std::string, std::string>& env, LineSink sink) {
  std::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  // Close-on-exec keeps these ends out of other children; an inherited copy of in[1] would stop
  // the module from seeing its input end.
  if (::pipe2(in, O_CLOEXEC) != 0) return Fail(PipeError("making a pipe"));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return Fail(PipeError("making a pipe"));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates at 0 and 1 do not carry close-on-exec, so they survive into the child while the
  // originals close.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);

  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // cargv points into argv's strings, so argv must not change until the spawn is done; cenv
  // depends on envs likewise.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv(*e);
    size_t eq = kv.find('=');
    if (eq != std::string_view::npos) merged[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  // Applied after the inherited entries, so `env` wins: an inherited A=1 and a given A=2 leave the
  // child with A=2 alone.
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> envs;
  for (const auto& [k, v] : merged) envs.push_back(k + "=" + v);
  std::vector<char*> cenv;
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns its error number, hence strerror(rc) below. It takes `path` as it is,
  // without searching PATH.
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, cargv.data(), cenv.data());
  // The child's ends are closed here next: while this process held out[1], the reading thread
  // would never see the output end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return Fail(Error::New(fmt::format("starting {}: {}", path, std::strerror(rc))));
  }
  std::unique_ptr<ModulePipes> p(new ModulePipes());
  p->toModule_ = in[1];
  p->fromModule_ = out[0];
  p->child_ = pid;
  p->sink_ = std::move(sink);
  if (::pipe2(p->stop_, O_CLOEXEC) != 0) return Fail(PipeError("making a pipe"));
  ModulePipes* raw = p.get();
  p->reader_ = std::thread([raw] { raw->ReadLoop(); });
  return p;
}

ModulePipes::~ModulePipes() {
  CloseInput();
  // Once waited for, the process id may belong to another process, so it is not signalled again.
  if (child_ > 0 && !waited_) ::kill(child_, SIGTERM);
  (void)Wait();
  // The module's output may stay open (an in-process session's tasks hold
  // it), so the reading thread is told to stop rather than waited out.
  if (stop_[1] >= 0) (void)!::write(stop_[1], "x", 1);
  if (reader_.joinable()) reader_.join();
  if (fromModule_ >= 0) ::close(fromModule_);
  for (int fd : stop_) {
    if (fd >= 0) ::close(fd);
  }
}

void ModulePipes::ReadLoop() {
  std::string buf;
  char chunk[65536];
  bool stopped = false;  // the pipes are being dropped: the sink is not told
  for (;;) {
    pollfd fds[2] = {{fromModule_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Checked before the output, so a drop takes effect even while the module keeps writing.
    if (fds[1].revents != 0) {
      stopped = true;
      break;
    }
    ssize_t n = ::read(fromModule_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    size_t start = 0, nl;
    std::vector<std::string> got;
    while ((nl = buf.find('\n', start)) != std::string::npos) {
      got.emplace_back(buf, start, nl - start);
      start = nl + 1;
    }
    // An unfinished line stays for the next read: "ab\ncd" hands on "ab" and keeps "cd".
    buf.erase(0, start);
    Take(got);
  }
  // Output that ends without a newline still yields its last line, except to a sink whose pipes
  // are being dropped.
  if (!buf.empty() && !(stopped && sink_.line)) {
    std::vector<std::string> last{std::move(buf)};
    Take(last);
  }
  {
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }
  if (sink_.ended && !stopped) sink_.ended();
}

void ModulePipes::Take(std::vector<std::string>& got) {
  if (got.empty()) return;
  if (sink_.line) {
    // No lock is held here, so the sink may call Send.
    for (auto& l : got) sink_.line(std::move(l));
    return;
  }
  std::lock_guard lock(mu_);
  for (auto& l : got) lines_.push_back(std::move(l));
  cv_.notify_all();
}

bool ModulePipes::Send(std::string_view line) {
  std::string l(line);
  // Line and newline go out in one locked write, so lines from different threads do not mix.
  l += '\n';
  return SendRaw(l);
}

bool ModulePipes::SendRaw(std::string_view bytes) {
  std::lock_guard lock(writeMu_);
  if (toModule_ < 0) return false;
  return WriteAll(toModule_, bytes);
}

std::optional<std::string> ModulePipes::Next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return !lines_.empty() || ended_; });
  // Lines are checked before the end, so those queued when the output ended are still handed out.
  if (lines_.empty()) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

void ModulePipes::CloseInput() {
  std::lock_guard lock(writeMu_);
  if (toModule_ >= 0) {
    ::close(toModule_);
    // Makes later sends return false and a second close do nothing, even if the descriptor number
    // is reused.
    toModule_ = -1;
  }
}

Error ModulePipes::Wait() {
  // A thread is joined and a child reaped only once, so later calls repeat the kept result.
  if (waited_) {
    if (child_ > 0 && exitStatus_ != 0) return Error::New(fmt::format("the module exited with status {}", exitStatus_));
    return servedError_;
  }
  waited_ = true;
  if (served_.joinable()) {
    served_.join();
    return servedError_;
  }
  if (child_ > 0) {
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal gets 128 plus its number: SIGTERM, 15, gives 143.
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (exitStatus_ != 0) return Error::New(fmt::format("the module exited with status {}", exitStatus_));
  }
  return Error();
}

}  // namespace orvel::node

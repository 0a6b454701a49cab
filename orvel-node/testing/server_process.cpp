/*
 * Finds, starts, awaits and ends a child server process through POSIX calls. A caller gets a
 * program path, a folder and a port, passes the arguments to StartQuiet, and hands the resulting
 * pid to AwaitAnswer and later SignalAndWait. Those two take the pid by reference and set it to -1
 * once the child is reaped, which marks it as no longer running. Since the child's output is
 * discarded, failure texts draw on a log file the server writes itself.
 */
#include "orvel-node/testing/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace orvel::node::server_process {

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry means the current directory, so "/usr/bin::/bin" tries "./name" second.
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

Result<std::string> FreshFolder(const std::string& prefix, const std::string& what) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  // mkdtemp overwrites the six X's in place, so it needs a writable buffer with its own
  // terminating zero.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    return Fail(Error::New("no folder for " + what + ": " + std::strerror(errno)));
  }
  return std::string(name.data());
}

Result<int> FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return Fail(Error::New(std::string("no socket for a free port: ") + std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then reads the chosen port back into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return Fail(Error::New(std::string("no free loopback port: ") + std::strerror(errno)));
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string LogTail(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  std::string all = s.str();
  // A log of 2500 bytes is cut from offset 500; a file that cannot be opened gives an empty text.
  return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

Result<pid_t> StartQuiet(std::vector<std::string> args) {
  std::vector<char*> argv;
  // The pointers lead into args, which this function owns by value, so they stay valid through the
  // spawn; args must hold at least the program's path.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number, so rc is read here and not errno.
  if (rc != 0) return Fail(Error::New(std::strerror(rc)));
  return pid;
}

Error AwaitAnswer(pid_t& pid, const std::function<bool()>& answers, std::chrono::seconds within,
                  std::chrono::milliseconds every, const std::string& what, const std::string& log) {
  auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    // WNOHANG returns 0 while the child still runs; a match means it has ended and been reaped,
    // and its pid may be reused.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return Error::New(what + " exited at start: " + LogTail(log));
    }
    if (answers()) return Error();
    std::this_thread::sleep_for(every);
  }
  (void)SignalAndWait(pid, SIGKILL);
  return Error::New(what + " did not answer within " + std::to_string(within.count()) + "s: " + LogTail(log));
}

bool SignalAndWait(pid_t& pid, int signal) {
  // kill treats 0 and -1 as groups of processes, so a pid already cleared must not reach it.
  if (pid <= 0) return false;
  ::kill(pid, signal);
  int status = 0;
  // A signal caught by this process only interrupts the wait, so it is retried. There is no time
  // limit: a child that ignores the signal blocks the caller.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
  return true;
}

}  // namespace orvel::node::server_process

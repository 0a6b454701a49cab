#include "orvel-node/etcd/testing/etcd_cluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <grpcpp/grpcpp.h>

#include "etcd/etcdserver/etcdserverpb/rpc.grpc.pb.h"

extern char** environ;

namespace orvel::node::etcd::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kReadyWithin = 20s;
constexpr auto kPollEvery = 20ms;

std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

Result<int> freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return Fail(Error::New(std::string("no socket for a free port: ") + std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return Fail(Error::New(std::string("no free loopback port: ") + std::strerror(errno)));
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  std::string all = s.str();
  return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

struct StatusOf {
  bool answered = false;
  std::uint64_t member = 0, leader = 0;
};

StatusOf status(const std::string& target) {
  auto channel = grpc::CreateChannel(target, grpc::InsecureChannelCredentials());
  auto stub = etcdserverpb::Maintenance::NewStub(channel);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + 1s);
  etcdserverpb::StatusRequest request;
  etcdserverpb::StatusResponse response;
  StatusOf s;
  if (stub->Status(&context, request, &response).ok()) {
    s.answered = true;
    s.member = response.header().member_id();
    s.leader = response.leader();
  }
  return s;
}

}  // namespace

std::string EtcdCluster::NotInstalled() {
  if (findProgram("etcd").empty()) return "etcd is not installed (scripts/install-deps installs etcd-server)";
  return "";
}

Result<std::unique_ptr<EtcdCluster>> EtcdCluster::Start(Options options) {
  if (std::string why = NotInstalled(); !why.empty()) return Fail(Error::New(why));
  std::unique_ptr<EtcdCluster> c(new EtcdCluster());
  c->options_ = options;
  std::string pattern = (std::filesystem::temp_directory_path() / "orvel-etcd-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    return Fail(Error::New(std::string("no folder for etcd: ") + std::strerror(errno)));
  }
  c->folder_ = name.data();
  // A port found free may be taken before a member binds it: try a few.
  Error last;
  for (int attempt = 0; attempt < 5; ++attempt) {
    c->members_.clear();
    c->initialCluster_.clear();
    for (int i = 0; i < options.Members; ++i) {
      Member m;
      m.name = "m" + std::to_string(i);
      m.dir = c->folder_ + "/" + m.name + "-" + std::to_string(attempt);
      m.log = m.dir + ".log";
      auto client = freePort();
      auto peer = freePort();
      if (!client) return Fail(client.error());
      if (!peer) return Fail(peer.error());
      m.clientPort = *client;
      m.peerPort = *peer;
      if (!c->initialCluster_.empty()) c->initialCluster_ += ",";
      c->initialCluster_ += m.name + "=http://127.0.0.1:" + std::to_string(m.peerPort);
      c->members_.push_back(m);
    }
    last = Error();
    for (int i = 0; i < options.Members && !last; ++i) last = c->launch(i, true);
    for (int i = 0; i < options.Members && !last; ++i) last = c->waitReady(i);
    if (!last) {
      auto leader = c->Leader();
      if (leader) return c;
      last = leader.error();
    }
    for (int i = 0; i < options.Members; ++i) {
      if (c->members_[static_cast<std::size_t>(i)].pid > 0) (void)c->signalAndWait(i, SIGKILL);
    }
  }
  return Fail(last);
}

EtcdCluster::~EtcdCluster() {
  for (int i = 0; i < Members(); ++i) {
    if (members_[static_cast<std::size_t>(i)].pid > 0) (void)signalAndWait(i, SIGKILL);
  }
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

std::string EtcdCluster::Endpoint(int member) const {
  return "http://127.0.0.1:" + std::to_string(members_[static_cast<std::size_t>(member)].clientPort);
}

std::string EtcdCluster::Endpoints() const {
  std::string all;
  for (int i = 0; i < Members(); ++i) all += (i ? "," : "") + Endpoint(i);
  return all;
}

Error EtcdCluster::launch(int member, bool fresh) {
  Member& m = members_[static_cast<std::size_t>(member)];
  std::string program = findProgram("etcd");
  std::string client = "http://127.0.0.1:" + std::to_string(m.clientPort);
  std::string peer = "http://127.0.0.1:" + std::to_string(m.peerPort);
  std::vector<std::string> args{program,
                                "--name", m.name,
                                "--data-dir", m.dir,
                                "--listen-client-urls", client,
                                "--advertise-client-urls", client,
                                "--listen-peer-urls", peer,
                                "--initial-advertise-peer-urls", peer,
                                "--initial-cluster", initialCluster_,
                                "--initial-cluster-state", fresh ? "new" : "existing",
                                "--initial-cluster-token", "orvel-test",
                                "--logger", "zap", "--log-outputs", m.log};
  if (!options_.AutoCompaction.empty()) {
    args.insert(args.end(), {"--auto-compaction-mode", "periodic", "--auto-compaction-retention",
                             options_.AutoCompaction});
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Error::New("etcd did not start: " + std::string(std::strerror(rc)));
  m.pid = pid;
  return Error();
}

Error EtcdCluster::waitReady(int member) {
  Member& m = members_[static_cast<std::size_t>(member)];
  auto until = std::chrono::steady_clock::now() + kReadyWithin;
  while (std::chrono::steady_clock::now() < until) {
    int st = 0;
    if (::waitpid(m.pid, &st, WNOHANG) == m.pid) {
      m.pid = -1;
      return Error::New("etcd " + m.name + " exited at start: " + readFile(m.log));
    }
    if (status("127.0.0.1:" + std::to_string(m.clientPort)).answered) return Error();
    std::this_thread::sleep_for(kPollEvery);
  }
  (void)signalAndWait(member, SIGKILL);
  return Error::New("etcd " + m.name + " did not answer within 20s: " + readFile(m.log));
}

Result<int> EtcdCluster::Leader(int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    for (int i = 0; i < Members(); ++i) {
      if (members_[static_cast<std::size_t>(i)].pid <= 0) continue;
      StatusOf s = status("127.0.0.1:" + std::to_string(members_[static_cast<std::size_t>(i)].clientPort));
      if (s.answered && s.leader != 0 && s.leader == s.member) return i;
    }
    std::this_thread::sleep_for(kPollEvery);
  }
  return Fail(Error::New("the etcd cluster has no leader after " + std::to_string(seconds) + "s"));
}

Error EtcdCluster::signalAndWait(int member, int signal) {
  Member& m = members_[static_cast<std::size_t>(member)];
  if (m.pid <= 0) return Error::New("etcd " + m.name + " is not running");
  ::kill(m.pid, signal);
  int st = 0;
  while (::waitpid(m.pid, &st, 0) < 0 && errno == EINTR) {
  }
  m.pid = -1;
  return Error();
}

Error EtcdCluster::Kill(int member) { return signalAndWait(member, SIGKILL); }

Error EtcdCluster::Pause(int member) {
  const Member& m = members_[static_cast<std::size_t>(member)];
  if (m.pid <= 0 || ::kill(m.pid, SIGSTOP) != 0) return Error::New("etcd " + m.name + " is not running");
  return Error();
}

Error EtcdCluster::Resume(int member) {
  const Member& m = members_[static_cast<std::size_t>(member)];
  if (m.pid <= 0 || ::kill(m.pid, SIGCONT) != 0) return Error::New("etcd " + m.name + " is not running");
  return Error();
}
Error EtcdCluster::Stop(int member) { return signalAndWait(member, SIGTERM); }

Error EtcdCluster::Restart(int member) {
  if (members_[static_cast<std::size_t>(member)].pid > 0) return Error::New("the member is still running");
  if (Error err = launch(member, false)) return err;
  return waitReady(member);
}

Result<EtcdCluster*> SharedEtcd() {
  static Result<std::unique_ptr<EtcdCluster>> shared = EtcdCluster::Start();
  if (!shared) return Fail(shared.error());
  return shared->get();
}

}  // namespace orvel::node::etcd::testing

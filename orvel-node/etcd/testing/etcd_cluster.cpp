/*
 * Runs a real etcd cluster of child processes on loopback ports for the tests. Start picks ports,
 * launches every member, waits until each answers and then until one of them leads; if that fails
 * it kills them and tries again with new ports. Each member keeps its ports and data folder for
 * the cluster's life, which is what lets Restart bring it back as the same member. The destructor
 * kills what still runs and then removes the folder.
 */
#include "orvel-node/etcd/testing/etcd_cluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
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
#include "orvel-node/testing/server_process.h"

namespace orvel::node::etcd::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kReadyWithin = 20s;
constexpr auto kPollEvery = 20ms;

struct StatusOf {
  bool answered = false;
  std::uint64_t member = 0, leader = 0;
};

StatusOf status(const std::string& target) {
  auto channel = grpc::CreateChannel(target, grpc::InsecureChannelCredentials());
  auto stub = etcdserverpb::Maintenance::NewStub(channel);
  grpc::ClientContext context;
  // Keeps a paused or hanging member from blocking the caller: after a second it counts as not
  // answering.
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
  if (server_process::FindProgram("etcd").empty()) {
    return "etcd is not installed (scripts/install-deps installs etcd-server)";
  }
  return "";
}

Result<std::unique_ptr<EtcdCluster>> EtcdCluster::Start(Options options) {
  if (std::string why = NotInstalled(); !why.empty()) return Fail(Error::New(why));
  std::unique_ptr<EtcdCluster> c(new EtcdCluster());
  c->options_ = options;
  auto folder = server_process::FreshFolder("orvel-etcd-", "etcd");
  if (!folder) return Fail(folder.error());
  c->folder_ = *folder;
  // A port found free may be taken before a member binds it: try a few.
  Error last;
  for (int attempt = 0; attempt < 5; ++attempt) {
    c->members_.clear();
    c->initialCluster_.clear();
    for (int i = 0; i < options.Members; ++i) {
      Member m;
      m.name = "m" + std::to_string(i);
      // The attempt is part of the name, so a new try never starts on data left by a failed one,
      // which was written for other ports.
      m.dir = c->folder_ + "/" + m.name + "-" + std::to_string(attempt);
      m.log = m.dir + ".log";
      auto client = server_process::FreeLoopbackPort();
      auto peer = server_process::FreeLoopbackPort();
      if (!client) return Fail(client.error());
      if (!peer) return Fail(peer.error());
      m.clientPort = *client;
      m.peerPort = *peer;
      if (!c->initialCluster_.empty()) c->initialCluster_ += ",";
      c->initialCluster_ += m.name + "=http://127.0.0.1:" + std::to_string(m.peerPort);
      c->members_.push_back(m);
    }
    last = Error();
    // Launches all before waiting for any: a new etcd member serves clients only once a majority
    // has come together, so waiting after the first of three would run into the time limit.
    for (int i = 0; i < options.Members && !last; ++i) last = c->launch(i, true);
    for (int i = 0; i < options.Members && !last; ++i) last = c->waitReady(i);
    if (!last) {
      auto leader = c->Leader();
      if (leader) return c;
      last = leader.error();
    }
    // Members that did start are killed before the next try, since the list they belong to is
    // cleared there.
    for (int i = 0; i < options.Members; ++i) {
      if (c->members_[static_cast<std::size_t>(i)].pid > 0) (void)c->signalAndWait(i, SIGKILL);
    }
  }
  return Fail(last);
}

EtcdCluster::~EtcdCluster() {
  for (int i = 0; i < Members(); ++i) {
    // SIGKILL also ends a member that is paused, which SIGTERM would not until it is resumed.
    if (members_[static_cast<std::size_t>(i)].pid > 0) (void)signalAndWait(i, SIGKILL);
  }
  if (!folder_.empty()) {
    std::error_code ec;
    // The overload with an error code does not throw, as a destructor must not; a folder that
    // cannot be removed is left behind.
    std::filesystem::remove_all(folder_, ec);
  }
}

std::string EtcdCluster::Endpoint(int member) const {
  return "http://127.0.0.1:" + std::to_string(members_[static_cast<std::size_t>(member)].clientPort);
}

// Lists every member, running or not, so a client made before a Kill or after it knows the same
// addresses.
std::string EtcdCluster::Endpoints() const {
  std::string all;
  for (int i = 0; i < Members(); ++i) all += (i ? "," : "") + Endpoint(i);
  return all;
}

// Only starts the process and notes its pid; waitReady finds out whether it serves. `fresh` is
// true when the cluster is first formed and false when a member returns to its existing data.
Error EtcdCluster::launch(int member, bool fresh) {
  Member& m = members_[static_cast<std::size_t>(member)];
  std::string program = server_process::FindProgram("etcd");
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
  auto pid = server_process::StartQuiet(std::move(args));
  if (!pid) return Error::New("etcd did not start: " + pid.error().text());
  m.pid = *pid;
  return Error();
}

Error EtcdCluster::waitReady(int member) {
  Member& m = members_[static_cast<std::size_t>(member)];
  return server_process::AwaitAnswer(
      m.pid, [&] { return status("127.0.0.1:" + std::to_string(m.clientPort)).answered; }, kReadyWithin, kPollEvery,
      "etcd " + m.name, m.log);
}

Result<int> EtcdCluster::Leader(int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    for (int i = 0; i < Members(); ++i) {
      if (members_[static_cast<std::size_t>(i)].pid <= 0) continue;
      StatusOf s = status("127.0.0.1:" + std::to_string(members_[static_cast<std::size_t>(i)].clientPort));
      // Each member reports its own id and the id of the leader it knows, 0 for none. The leader
      // is the one whose two ids match, so a follower's answer is passed over.
      if (s.answered && s.leader != 0 && s.leader == s.member) return i;
    }
    std::this_thread::sleep_for(kPollEvery);
  }
  return Fail(Error::New("the etcd cluster has no leader after " + std::to_string(seconds) + "s"));
}

Error EtcdCluster::signalAndWait(int member, int signal) {
  Member& m = members_[static_cast<std::size_t>(member)];
  if (!server_process::SignalAndWait(m.pid, signal)) return Error::New("etcd " + m.name + " is not running");
  return Error();
}

Error EtcdCluster::Kill(int member) { return signalAndWait(member, SIGKILL); }

// A stopped process keeps its sockets open, so clients see silence and not a refused connection as
// after Kill. The pid stays set, so Leader still asks this member and waits out the status
// deadline.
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
// SIGTERM lets etcd shut down in order, where Kill gives it no chance to.
Error EtcdCluster::Stop(int member) { return signalAndWait(member, SIGTERM); }

// Only for a member ended by Kill or Stop; a paused one still counts as running and needs Resume.
// It returns when the member answers, which does not yet mean that the cluster has a leader.
Error EtcdCluster::Restart(int member) {
  if (members_[static_cast<std::size_t>(member)].pid > 0) return Error::New("the member is still running");
  if (Error err = launch(member, false)) return err;
  return waitReady(member);
}

Result<EtcdCluster*> SharedEtcd() {
  // Started by the first caller and kept until the process ends. A failed start is kept as well,
  // so later callers get the same error without another try. The static owns the cluster; callers
  // only borrow the pointer.
  static Result<std::unique_ptr<EtcdCluster>> shared = EtcdCluster::Start();
  if (!shared) return Fail(shared.error());
  return shared->get();
}

}  // namespace orvel::node::etcd::testing

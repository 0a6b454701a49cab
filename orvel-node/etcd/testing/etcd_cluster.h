// A throw-away etcd cluster for tests and benchmarks: one or more members on
// free loopback ports, each with its own data folder under one temporary
// folder (removed at the end). A member can be killed with SIGKILL, stopped
// and started again on the same folder and ports; the leader is found by
// asking the members.
//
// Every stop waits for the member's process to be gone.
//
// One EtcdCluster is driven by one thread at a time.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "sdk/base/error.h"

namespace orvel::node::etcd::testing {

class EtcdCluster {
 public:
  struct Options {
    int Members = 1;
    // etcd's own compaction, when set ("--auto-compaction-retention").
    std::string AutoCompaction;
  };

  // Empty when etcd can be run; otherwise why tests skip.
  static std::string NotInstalled();

  static Result<std::unique_ptr<EtcdCluster>> Start(Options options);
  static Result<std::unique_ptr<EtcdCluster>> Start() { return Start(Options{}); }
  ~EtcdCluster();  // kills every member and removes the folder

  // "http://127.0.0.1:P,..." of every member, and of one.
  std::string Endpoints() const;
  std::string Endpoint(int member) const;
  int Members() const { return static_cast<int>(members_.size()); }
  bool Running(int member) const { return members_[static_cast<std::size_t>(member)].pid > 0; }

  // The member that is the leader now, waiting up to `seconds` for one.
  Result<int> Leader(int seconds = 10);
  Error Kill(int member);
  Error Stop(int member);
  // SIGSTOP and SIGCONT: a member that holds its connections open but
  // answers nothing, neither its clients nor its peers, as one cut off.
  Error Pause(int member);
  Error Resume(int member);
  // The folder the members' data folders are in.
  const std::string& Folder() const { return folder_; }
  // Starts a member again on its folder and ports and waits until it
  // answers.
  Error Restart(int member);

 private:
  struct Member {
    std::string name;
    std::string dir;
    std::string log;
    int clientPort = 0;
    int peerPort = 0;
    pid_t pid = -1;
  };
  EtcdCluster() = default;
  Error launch(int member, bool fresh);
  Error waitReady(int member);
  Error signalAndWait(int member, int signal);

  Options options_;
  std::string folder_;
  std::string initialCluster_;
  std::vector<Member> members_;
};

// One single-member cluster for the whole process, started on first use and
// killed at exit; tests on it keep to states of their own.
Result<EtcdCluster*> SharedEtcd();

}  // namespace orvel::node::etcd::testing

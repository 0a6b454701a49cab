// KeeperNode: one node of an orvel in the engine scenarios and the soak:
// the program orvel-node on a NATS server (or, without one, with its states
// and bus in its own memory) as node NODE, running the real
// orvel-conditions, driven by its control lines. The test kills the keeper's
// process (SIGKILL) and starts the node again as a new KeeperNode of the
// same name; the node's and the keeper's standard error go, appended, to
// one file per node, read back with Diagnostics.
//
// Thread safety: RefuseEvery, Refused, Published, Send, Ask and Diagnostics
// may be called from any thread (Ask from one at a time) while one other
// thread starts, kills, pauses, resumes or stops the node.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orvel-node/module_pipes.h"
#include "sdk/base/error.h"

namespace orvel::reliability {

struct KeeperNodeOptions {
  std::string node;        // "node-a"
  std::string url;         // the NATS server, or the URLs of a cluster's; empty: in the node's memory
  std::string etcd;        // etcd's members, when the kept states live there
  std::string nodeProgram;       // orvel-node
  std::string keeperProgram;     // orvel-conditions
  std::string diagnostics;       // the file standard error is appended to
};

class KeeperNode {
 public:
  // Starts the node and waits until orvel-conditions answered its greeting.
  // With `http`, the node serves its console there (--http) too.
  static Result<std::unique_ptr<KeeperNode>> Start(const KeeperNodeOptions& options, const std::string& http = "");
  // Ends a node still running (its input closed) and waits for it.
  ~KeeperNode();
  KeeperNode(const KeeperNode&) = delete;
  KeeperNode& operator=(const KeeperNode&) = delete;

  const std::string& node() const { return options_.node; }

  // From now on every `every`th request of the keeper of `method` is
  // refused, undone, with the bus's text for a request nobody served, which
  // the module's library asks again.
  bool RefuseEvery(std::string_view method, int every);
  // Sends one control line.
  bool Send(std::string_view line);
  // Sends one control line and waits for the next line the node says that
  // begins with `prefix` (such as "entry " or "keys "); none when it said
  // none within `timeout`.
  std::optional<std::string> Ask(std::string_view line, std::string_view prefix, std::chrono::milliseconds timeout);
  // Where the console listens ("http://127.0.0.1:PORT"); empty without one.
  std::string ConsoleUrl();
  // The node program's process, and its keeper's.
  pid_t NodePid() const;
  std::optional<pid_t> KeeperPid();

  // How many requests this run of the node refused so far; none when it did
  // not say within `timeout`.
  std::optional<std::int64_t> Refused(std::chrono::milliseconds timeout);
  // Calls one of the keeper's tools (the control line "call"), without
  // waiting for the answer; false when the node is gone.
  bool Call(std::string_view tool, std::string_view arguments);
  // The seat publications this run of the node carried.
  std::int64_t Published();

  // SIGKILL of the keeper's process; waits until the node program saw it
  // go and ended.
  Error KillKeeper();
  // Stops the keeper's process (SIGSTOP) where it stands, and lets it go on
  // (SIGCONT): a keeper stalled, its node and its requests with it.
  Error PauseKeeper();
  Error ResumeKeeper();
  // Ends the node's input and waits: the program's exit status as an error
  // unless it is 0.
  Error Stop();

  // Every line the node and its keeper wrote on standard error, all runs.
  static std::string Diagnostics(const std::string& path);

 private:
  explicit KeeperNode(KeeperNodeOptions options) : options_(std::move(options)) {}
  void onLine(std::string line);
  std::optional<pid_t> keeperPid();

  KeeperNodeOptions options_;
  std::mutex mu_;
  std::condition_variable said_;
  bool ready_ = false;
  bool ended_ = false;
  std::string endedLine_;
  std::int64_t published_ = 0;
  std::optional<std::int64_t> refused_;
  std::string console_;
  std::string awaited_;  // the prefix Ask waits for; empty when it waits for none
  std::optional<std::string> answer_;
  pid_t paused_ = -1;  // the keeper stopped by PauseKeeper
  // Last, so that its reading thread ends before what it writes to goes.
  std::unique_ptr<node::ModulePipes> pipes_;
};

}  // namespace orvel::reliability

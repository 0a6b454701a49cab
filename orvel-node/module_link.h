// ModuleLink: the runtime's link to its modules. It attaches each module
// (a child process or a session served in this process), greets it
// ("initialize", "notifications/initialized", "tools/list"), reads its lines,
// hands its requests to the runtime's handler (after the faults planned for
// them) and routes the answers to the runtime's own requests by their ids
// ("node-1", "node-2", ...). It keeps a log of the requests it sent each
// module, with the answers that came: the latest `keep` of them, or every
// one when it records (a test's or an operator's choice: the log of a
// runtime that runs for weeks otherwise grows without end). A request is
// matched to its answer by its id and let go once answered; one that waits
// longer than its wait is failed and forgotten, so that a module that never
// answers holds nothing here for long.
//
// Ending a module (Stop, its output ending, the runtime stopping) marks it
// ended, has the `ending` hook forget what the other parts hold for it, and
// fails every request still waiting on it with "no responders".
//
// Thread safety: every operation may be called from any thread. Each
// module's lines are read by a thread of its own and the lines to it
// written by another (outbox.h). The request handler and answer handlers run
// on the module's reading thread without any lock of the link held; the
// hooks are called without locks too.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <set>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvel-node/clock.h"
#include "orvel-node/faults.h"
#include "orvel-node/metrics/runtime_metrics.h"
#include "orvel-node/module_pipes.h"
#include "orvel-node/outbox.h"
#include "orvel-node/progress.h"
#include "orvel-node/wire.h"
#include "sdk/base/error.h"
#include "sdk/json/raw.h"

namespace orvel::node {

// One request the runtime sent a module, with the answer once it came.
struct SentRequest {
  std::string id;
  std::string method;
  json::Raw params;
  bool answered = false;
  json::Raw result;
  std::optional<RpcError> error;
};

// One attached module.
struct LinkedModule {
  explicit LinkedModule(std::string n);

  const std::string name;
  // Set before the outbox starts; dropped only once the outbox has closed.
  std::unique_ptr<ModulePipes> pipes;
  Outbox outbox;
  std::atomic<bool> ended{false};
  std::mutex stopMu;  // serialises Stop and the runtime's end

  // The link's, under its lock.
  std::vector<std::string> tools;
  // The link's, under its log lock: the requests kept, oldest first, and
  // the number (counted from the module's first request) of each that
  // still waits for its answer.
  std::deque<SentRequest> sent;
  std::uint64_t sentBefore = 0;  // requests that went off the front of `sent`
  std::size_t sentBytes = 0;     // of the params and answers `sent` holds
  std::unordered_map<std::string, std::uint64_t> sentAt;
};

// How the answer to one request of a module goes out: at once, later, or
// never, as the fault planned for it says. Copyable; safe to use from any
// thread, also after the module ended (the lines are then dropped).
struct Reply {
  std::shared_ptr<LinkedModule> module;
  json::Raw id;
  std::optional<Fault> fault;
  std::string method;                             // the request's
  metrics::RuntimeMetrics* metrics = nullptr;     // counts the refusals, when set

  void Answer(std::string_view result) const;
  void Refuse(std::int64_t code, std::string_view message) const;
};

class ModuleLink {
 public:
  using AnswerHandler = std::function<void(const json::Raw& result, const std::optional<RpcError>& error)>;
  // One request of a module: its method and its params object.
  using RequestHandler =
      std::function<void(const Reply& reply, const std::string& method, const json::RawObject& params)>;
  using Open = std::function<Result<std::unique_ptr<ModulePipes>>(ModulePipes::LineSink)>;

  struct Hooks {
    RequestHandler request;
    // A module ends: forget what is held for it (once per module).
    std::function<void(const LinkedModule&)> ending;
    // A module's output ended by itself (the first time it ends).
    std::function<void(const std::string& module)> ended;
    // Diagnostic lines, without newline.
    std::function<void(std::string_view line)> log;
  };

  // Every request sent is kept in the log.
  static constexpr std::size_t kKeepEverything = static_cast<std::size_t>(-1);
  // Unless it keeps everything, the log of one module holds at most this
  // many bytes of params and answers too (a value may be 256 KiB).
  static constexpr std::size_t kMostKeptBytes = 4 << 20;
  // The longest a request waits for its answer unless told otherwise:
  // longer than a module's own asks wait (60 s), so that whoever waits on
  // the answer has given up first.
  static constexpr std::chrono::seconds kMostWait{120};

  // `keep`: how many of each module's latest requests the log holds
  // (kKeepEverything: all, whatever their size). `clock` measures the waits
  // for answers.
  // `metrics`, when set, counts the requests and answers.
  ModuleLink(Hooks hooks, Faults& faults, Progress& progress, std::chrono::milliseconds greeting,
             std::size_t keep = kKeepEverything, Clock& clock = SteadyClock(),
             metrics::RuntimeMetrics* metrics = nullptr);
  ModuleLink(const ModuleLink&) = delete;
  ModuleLink& operator=(const ModuleLink&) = delete;

  // Attaches the module `name` through `open` and greets it.
  Error Attach(const std::string& name, const Open& open);
  // Ends the module's input and waits for it (ModulePipes::Wait), then ends it.
  Error Stop(const std::string& name);
  // Ends every module and closes its outbox; then drops every module's
  // pipes, which ends sessions served in process, terminates children and
  // joins the reading threads: nothing reads or hands on lines afterwards.
  void StopAll();

  std::shared_ptr<LinkedModule> Find(const std::string& name);
  // Every attached module that has not ended, in the order of their names.
  std::vector<std::shared_ptr<LinkedModule>> Running();
  // The names of the tools the module listed when greeted.
  std::vector<std::string> Tools(const std::string& module);
  // The name under which `m` serves the tool `tool`: its own, or the
  // module's name, "." and it (tools are often named "<module>.<verb>");
  // `tool` itself when it serves neither.
  std::string ServedTool(const LinkedModule& m, const std::string& tool);
  std::vector<SentRequest> Sent(const std::string& module);

  // Sends a request of the runtime's own and returns its id; `onAnswer`
  // runs on the module's reading thread when it answers, with a
  // "no responders" error when the module ends first, or with a time-out
  // error once `wait` has passed without an answer (found by a later
  // request or Expire).
  std::string Request(const std::shared_ptr<LinkedModule>& m, std::string_view method, std::string_view params,
                      AnswerHandler onAnswer, std::chrono::milliseconds wait = kMostWait);
  // Stops waiting for the answer of the request `id` (its waiter gave up).
  void Forget(const std::string& id);
  // Fails every request whose wait has passed by the clock.
  void Expire();
  // How many requests wait for their answers now.
  std::size_t Waiting();
  // How many requests of `method` wait now, and how long the oldest has.
  struct Unanswered {
    std::size_t count = 0;
    std::chrono::nanoseconds oldest{0};
  };
  Unanswered WaitingFor(std::string_view method);

 private:
  struct Pending {
    std::string module;
    std::string method;
    AnswerHandler onAnswer;
    Clock::Instant deadline;
    std::chrono::milliseconds wait;
  };

  Error greet(const std::shared_ptr<LinkedModule>& m);
  void end(const std::shared_ptr<LinkedModule>& m, const std::string& why);
  void onLine(const std::shared_ptr<LinkedModule>& m, std::string_view text);
  void onAnswer(const std::shared_ptr<LinkedModule>& m, const std::string& id, const json::Raw& result,
                const std::optional<RpcError>& error);
  void onRequest(const std::shared_ptr<LinkedModule>& m, const Line& line);
  // Lets the oldest requests of the log go while it holds too many; logMu_ held.
  void trimLocked(LinkedModule& m);
  // Takes the pending request `id` (with its deadline) out; false when none.
  bool takeLocked(const std::string& id, Pending* out);

  Hooks hooks_;
  Faults& faults_;
  Progress& progress_;
  const std::chrono::milliseconds greeting_;
  std::atomic<std::uint64_t> nextID_{0};

  std::mutex modulesMu_;  // guards modules_ and each module's tools
  std::map<std::string, std::shared_ptr<LinkedModule>> modules_;

  const std::size_t keep_;
  Clock& clock_;
  metrics::RuntimeMetrics* const metrics_;

  std::mutex pendingMu_;  // guards pending_ and deadlines_
  std::unordered_map<std::string, Pending> pending_;
  std::set<std::pair<Clock::Instant, std::string>> deadlines_;  // of pending_, soonest first

  std::mutex logMu_;  // guards each module's sent log
};

}  // namespace orvel::node

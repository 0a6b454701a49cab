// Runtime: the stand-in node runtime that the tests of the module library
// and of the module programs run modules under, and that the program
// orvel-node wraps for demonstrations.
//
// It starts module processes (or attaches sessions served on threads of
// this process), greets each ("initialize", "notifications/initialized",
// "tools/list") and then serves its requests: kept states (in memory unless
// another backend is handed in) with revisions, compare-and-set and
// lifetimes, watches that hand over the
// current entries and then every change in order, bus subscriptions and
// events, asks routed to other modules' tools with the asker proven in
// "_meta" "orvel/caller" as its node, "." and its name, and seat
// publications, which are logged and delivered as events on their subject.
//
// A module's own state names (no dot) are qualified by the module
// ("module.state"); a name with a dot names another module's state, which
// the module may read and watch but not write. A value, ask body, answer or
// publication whose bus message would exceed 256 KiB (the value's JSON text
// plus 128 bytes of headers) is refused with "maximum payload exceeded".
//
// For tests it writes states and publishes events as other modules would,
// calls a module's tools as a given caller, keeps a log of the seat
// publications and of the requests it sent each module with their answers
// (the latest ones, or every one when it records), and injects faults into
// the next requests of a method (faults.h).
//
// Only one module session can be current per process (the module library
// keeps the current session process-wide), so a test that needs two
// modules attaches one in process and starts the other as a child process
// (for example the demo module, demo_module.cpp).
//
// The Runtime puts together the parts that do this: the link to the
// modules (module_link.h), the kept states over a StateBackend
// (state_service.h), the bus (bus.h) and the texts of the wire (wire.h).
//
// Thread safety: every operation may be called from any thread at any
// time. Each module's lines are read by a thread of its own and the lines
// to it written by another (outbox.h), so no module ever holds up another.
// The observers in Options are called with locks held, in order: they must
// not call back into the Runtime.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvel-node/bus.h"
#include "orvel-node/clock.h"
#include "orvel-node/diagnostics.h"
#include "orvel-node/expiry_sweeper.h"
#include "orvel-node/faults.h"
#include "orvel-node/kept_states.h"
#include "orvel-node/metrics/exposition.h"
#include "orvel-node/metrics/runtime_metrics.h"
#include "orvel-node/module_link.h"
#include "orvel-node/module_pipes.h"
#include "orvel-node/payload.h"
#include "orvel-node/progress.h"
#include "orvel-node/state_backend.h"
#include "orvel-node/state_service.h"
#include "orvel-node/wire.h"
#include "sdk/base/error.h"
#include "sdk/json/raw.h"

namespace orvel::node {

struct Options {
  // The node the runtime runs on: callers are proven as node + "." + module,
  // and events carry it in "node".
  std::string node = "node-a";
  // The clock of lifetimes. When null, the process's clock is used and a
  // thread lets entries go as their lifetimes run out; with a clock of the
  // test's own, entries go when any state operation or ExpireDue finds them
  // due.
  Clock* clock = nullptr;
  // Diagnostic lines (without newline); standard error as
  // diagnostics.h writes them, with their time and level, when not set.
  // Called from any thread.
  std::function<void(std::string_view line)> log;
  // How long a module has to answer the greeting.
  std::chrono::milliseconds greeting{10000};
  // Observers, called with locks held and in order (they must not call back):
  // every seat publication; every change of a kept state; a module whose
  // output ended by itself.
  std::function<void(const Publication&)> onPublication;
  std::function<void(const Change&)> onChange;
  std::function<void(const std::string& module)> onEnded;
  // Where the kept states live. When null, in memory (KeptStates) by
  // `clock`, and every change reaches onChange. A backend handed in keeps
  // its own lifetimes (`clock`, ExpireDue and onChange do not apply to it;
  // observe it directly) and may be shared by several runtimes; since each
  // of its calls may be a round trip, the modules' requests to it are
  // served off their reading threads (state_service.h).
  std::shared_ptr<StateBackend> states;
  // What carries the bus beyond this process (natsbus/nats_bus.h: the NATS
  // bus); when null, the bus reaches this runtime's modules only.
  std::shared_ptr<BusBackend> bus;
  // Whether the logs of seat publications and of the requests sent each
  // module keep everything (for tests that read them whole, and
  // `orvel-node --record`); otherwise each keeps its latest `kept`, so that
  // a runtime that runs for weeks holds a bounded log.
  bool record = false;
  std::size_t kept = 1024;
  // The clock that waits for the modules' answers are measured by (a
  // request unanswered after its wait is failed and forgotten); the
  // process's when null.
  Clock* waits = nullptr;
};

class Runtime {
 public:
  explicit Runtime(Options options = {});
  // Ends every module (children are terminated) and stops.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  const std::string& node() const { return options_.node; }

  // ---- Modules

  // Attaches a session served on a thread of this process as the module
  // `name` (ModulePipes::InProcess), and greets it. The session must take its
  // name from the caller, since the environment is the process's own.
  Error AttachInProcess(const std::string& name, ModulePipes::Serve serve);
  // Starts the program `path` as the module `name` with ORVEL_SERVED_MODULE
  // set to the name and `env` added, and greets it.
  Error Start(const std::string& name, const std::string& path, const std::vector<std::string>& args = {},
              const std::map<std::string, std::string>& env = {});
  // Ends the module's input and waits for it: the session's error, or an
  // error naming a child's exit status other than 0.
  Error Stop(const std::string& name);
  // The names of the tools the module listed when greeted.
  std::vector<std::string> Tools(const std::string& module);
  // Whether the module is attached and its output has not ended.
  bool Running(const std::string& module);

  // ---- Faults (faults.h); `module` empty means any module.

  void RefuseNext(const std::string& method, int count, std::string text, std::int64_t code = kCodeFailed,
                  const std::string& module = "");
  // The same for requests on the state `state` alone (the module's own
  // name for it, or qualified).
  void RefuseNextIn(const std::string& state, const std::string& method, int count, std::string text,
                    std::int64_t code = kCodeFailed, const std::string& module = "");
  void DelayNext(const std::string& method, int count, std::chrono::milliseconds delay, const std::string& module = "");
  void DropNext(const std::string& method, int count, const std::string& module = "");
  // Refuses every `every`th request of the method from now on.
  void RefuseEvery(const std::string& method, int every, std::string text, std::int64_t code = kCodeFailed,
                   const std::string& module = "");
  // How many requests a fault has applied to so far.
  std::int64_t FaultsApplied();

  // ---- Kept states as another module writes them. Names are qualified
  // ("module.state"); values are JSON texts. Writes fail on a value that is
  // not JSON or is over the payload limit, and as the module's would
  // (ErrKeyExists, ErrNotLatest) or as the backend fails. A read that the
  // backend fails is logged and reads as nothing.

  Result<std::uint64_t> Put(const std::string& state, const std::string& key, std::string_view value,
                            std::optional<std::chrono::seconds> ttl = std::nullopt);
  Result<std::uint64_t> Create(const std::string& state, const std::string& key, std::string_view value,
                               std::optional<std::chrono::seconds> ttl = std::nullopt);
  Result<std::uint64_t> Update(const std::string& state, const std::string& key, std::string_view value,
                               std::uint64_t revision);
  // The deletion's revision; none when the key had no value.
  std::optional<std::uint64_t> Delete(const std::string& state, const std::string& key);
  std::optional<StoredEntry> Get(const std::string& state, const std::string& key);
  std::vector<std::string> Keys(const std::string& state);
  // Lets every entry whose lifetime ran out by the clock go now.
  void ExpireDue();

  // ---- The bus

  // Delivers an event on `topic` to every module subscribed to a matching
  // pattern, once per module. `node` empty: this runtime's node.
  Error Publish(const std::string& topic, std::string_view body, const std::map<std::string, std::string>& headers = {},
                const std::string& node = "");
  // Calls the tool `tool` (its served name) of `module` with the argument
  // object `arguments` (JSON text; empty for none), proven as `caller`
  // (empty: no "_meta" at all), and waits for the answer. Fails with the
  // JSON-RPC error's message, or when `timeout` passes.
  Result<CallAnswer> CallTool(const std::string& module, const std::string& tool, std::string_view arguments,
                              const std::string& caller,
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
  // The seat publications the log keeps (every one when recording), oldest
  // first.
  std::vector<Publication> Publications();
  // How many seat publications there were so far, kept or not.
  std::size_t PublicationCount();
  // The patterns the module subscribed to, in order.
  std::vector<std::string> Subscriptions(const std::string& module);
  // The requests this runtime sent the module (greeting, changes, events,
  // tool calls) that the log keeps (every one when recording), oldest
  // first, with the answers that came.
  std::vector<SentRequest> Sent(const std::string& module);
  // Fails every request to a module whose wait for its answer has passed.
  void ExpireWaits();
  // How many requests to the modules wait for their answers now.
  std::size_t Waiting();

  // ---- For an operator

  // What the runtime counted so far.
  metrics::RuntimeMetrics& Metrics() { return metrics_; }
  // Its families: the counts, and what stands now (modules running,
  // watches open, changes and events the modules have not answered yet).
  void WriteMetrics(metrics::Exposition& out);

  // Waits until `done` holds, re-checking whenever the runtime handled a
  // line and at least every 10 ms; false when `timeout` passed first.
  // `done` runs without any lock held and may call the Runtime.
  bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

 private:
  void handle(const Reply& reply, const std::string& method, const json::RawObject& params);
  void logLine(diagnostics::Level level, std::string_view text);

  // In the order they are made; the destructor stops the link (and with
  // it every reading thread) before any part goes.
  Options options_;
  metrics::RuntimeMetrics metrics_;
  Clock& clock_;
  std::shared_ptr<StateBackend> states_;
  KeptStates* memory_ = nullptr;  // states_ when the runtime keeps them itself
  Faults faults_;
  Progress progress_;
  ModuleLink link_;
  Bus bus_;
  StateService stateService_;
  std::unique_ptr<ExpirySweeper> sweeper_;  // only in memory with the process's clock
};

}  // namespace orvel::node

// StateService: the kept states as the runtime serves them, over one
// StateBackend: the modules' "orvel/state.get", ".keys", ".create",
// ".update", ".delete" and ".watch" requests, and the writes and reads of
// the runtime's own callers (as another module would make them).
//
// A module's own state names (no dot) are qualified by the module
// ("module.state"); a name with a dot names another module's state, which
// the module may read and watch but not write. Every write passes the one
// value check of payload.h before the backend sees it. A delete that
// carries a "revision" deletes only while that is the key's latest, so that
// a writer never removes what another wrote after its read. A backend's
// compare-and-set refusal (ErrKeyExists, ErrNotLatest) is answered with
// kCodeChanged, any other failure with kCodeFailed and the failure's text.
//
// Requests are served on the module's reading thread when the backend
// answers at once (in memory); when each call may be a round trip, they
// are served on worker threads (strands.h) so that one slow request does
// not hold up the module's others. Requests of one module on one key (or,
// for "keys" and whole-state watches, on one state) are still served one
// at a time in the order they came: that is every order a module can see,
// since its requests in flight together come from tasks that do not wait
// for each other. A watch's changes go out in the backend's order, its
// current entries before its acceptance answer.
//
// Thread safety: every operation may be called from any thread. Forget is
// called once a module is marked ended; watches that start after it are
// stopped at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvel-node/module_link.h"
#include "orvel-node/state_backend.h"
#include "orvel-node/strands.h"
#include "sdk/base/error.h"
#include "sdk/json/raw.h"

namespace orvel::node {

class StateService {
 public:
  enum class Serving { OnReader, OnWorkers };

  // `metrics`, when set, counts each request by operation and outcome,
  // with how long it took from its reading to its answer.
  StateService(std::shared_ptr<StateBackend> backend, Serving serving, ModuleLink& link,
               std::function<void(std::string_view)> log, metrics::RuntimeMetrics* metrics = nullptr);
  // Waits for the requests being served.
  ~StateService();
  StateService(const StateService&) = delete;
  StateService& operator=(const StateService&) = delete;

  // Whether `method` is a kept-state request.
  static bool Serves(std::string_view method);
  void Handle(const Reply& reply, const std::string& method, const json::RawObject& params);
  // Stops the watches of a module that ended.
  void Forget(const LinkedModule& m);
  // How many watches of the modules are open.
  std::size_t WatchesOpen();

  // ---- The runtime's own callers. Names are qualified; values are JSON
  // texts. Reads that fail are logged and read as nothing.

  Result<std::uint64_t> Put(const std::string& state, const std::string& key, std::string_view value,
                            std::optional<std::chrono::seconds> ttl);
  Result<std::uint64_t> Create(const std::string& state, const std::string& key, std::string_view value,
                               std::optional<std::chrono::seconds> ttl);
  Result<std::uint64_t> Update(const std::string& state, const std::string& key, std::string_view value,
                               std::uint64_t revision);
  std::optional<std::uint64_t> Delete(const std::string& state, const std::string& key);
  std::optional<StoredEntry> Get(const std::string& state, const std::string& key);
  std::vector<std::string> Keys(const std::string& state);

 private:
  // One request, read and checked on the reading thread.
  struct Request {
    Reply reply;
    std::string verb;       // "get", "keys", "create", "update", "delete", "watch"
    std::string state;      // as the module named it
    std::string qualified;  // "module.state"
    std::string key;
    std::string watch;  // the watch's name (its request's id)
    json::Raw value;
    std::optional<std::chrono::seconds> ttl;
    // An update's (always there) and a delete's (when the module gave one:
    // the delete takes only that revision).
    std::optional<std::uint64_t> revision;
    std::chrono::steady_clock::time_point began;
  };

  std::optional<Request> read(const Reply& reply, const std::string& method, const json::RawObject& params);
  void serve(const Request& r);
  void watch(const Request& r);
  void refuseFailure(const Reply& reply, const Error& err);
  // Refuses `r` with `err`, or counts it served; either way counted.
  void failed(const Request& r, const Error& err);
  void counted(const Request& r, std::string_view outcome);

  std::shared_ptr<StateBackend> backend_;
  ModuleLink& link_;
  std::function<void(std::string_view)> log_;
  metrics::RuntimeMetrics* const metrics_;

  std::mutex watchesMu_;  // guards watches_
  std::unordered_map<const LinkedModule*, std::vector<StateBackend::WatchID>> watches_;

  // Last: stopped (waiting for the requests being served) before the rest goes.
  std::unique_ptr<Strands> workers_;  // null when serving on the reading thread
};

}  // namespace orvel::node

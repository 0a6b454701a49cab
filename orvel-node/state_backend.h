// StateBackend: where the runtime keeps the kept states of its modules. The
// runtime turns the modules' "orvel/state.*" requests into these calls and
// their results into answers; a backend knows nothing of modules, sessions
// or the wire.
//
// Three backends exist: KeptStates, in the memory of one process (the
// default); the JetStream one, shared by every runtime on one NATS server
// and durable across restarts; and the etcd one, shared by every runtime
// on an etcd cluster and kept while a majority of its members is.
//
// State names here are qualified ("module.state"). Values are JSON texts,
// stored and handed back byte for byte. Revisions only grow, per state.
//
// Failures: ErrKeyExists and ErrNotLatest are compare-and-set refusals (the
// runtime answers both with kCodeChanged). Any other failure is one of the
// engine (unreachable, refusing, a value too large); its text is what the
// module is told, so backends word them as the module library expects
// (a fault that passes holds "no responders", as "nats: no responders
// available for request"; "jetstream not enabled"; "maximum payload
// exceeded").
//
// Thread safety: every operation may be called from any thread at any
// time. Observers are called in the order of the changes of one watch, one
// at a time; they must only hand the change on (queue it) and never call
// back into the backend.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sdk/base/error.h"
#include "sdk/json/raw.h"

namespace orvel::node {

// A create of a key that has a value, and a write on a revision that is not
// the key's latest (or of a key without a value).
extern const Error ErrKeyExists;
extern const Error ErrNotLatest;

struct StoredEntry {
  std::string Key;
  json::Raw Value;  // the value's JSON text, byte for byte as written
  std::uint64_t Revision = 0;
};

// One change of a state.
struct Change {
  std::string State;  // qualified
  std::string Key;
  std::string Op;     // "put", "delete" or "expire"
  json::Raw Value;    // for "put" only
  std::uint64_t Revision = 0;
  bool Current = false;  // an entry handed to a new watch as it stands
};

class StateBackend {
 public:
  using Observer = std::function<void(const Change&)>;
  using WatchID = std::uint64_t;

  virtual ~StateBackend() = default;

  // None when the key has no value (never written, deleted or expired).
  virtual Result<std::optional<StoredEntry>> Get(const std::string& state, const std::string& key) = 0;
  // The keys that have values, sorted bytewise.
  virtual Result<std::vector<std::string>> Keys(const std::string& state) = 0;
  // Fails with ErrKeyExists when the key has a value. A lifetime makes the
  // entry go that long after it was written, unless the key is written
  // again first; its watchers then see op "expire".
  virtual Result<std::uint64_t> Create(const std::string& state, const std::string& key, json::Raw value,
                                       std::optional<std::chrono::seconds> ttl) = 0;
  // Compare-and-set: fails with ErrNotLatest unless `revision` is the key's
  // latest. An update takes no lifetime and cancels one that ran.
  virtual Result<std::uint64_t> Update(const std::string& state, const std::string& key, json::Raw value,
                                       std::uint64_t revision) = 0;
  // Writes whatever stood there (for tests and operators writing as
  // another module would).
  virtual Result<std::uint64_t> Put(const std::string& state, const std::string& key, json::Raw value,
                                    std::optional<std::chrono::seconds> ttl) = 0;
  // Deletes the key; with `revision`, only when that is the key's latest
  // (ErrNotLatest otherwise). The deletion's revision, or none when the key
  // had no value and nothing changed.
  virtual Result<std::optional<std::uint64_t>> Delete(const std::string& state, const std::string& key,
                                                      std::optional<std::uint64_t> revision) = 0;

  // Hands `onChange` every entry of `state` (of `key` alone when not empty)
  // as a "put" change with Current set, in key order, then calls `accepted`,
  // then every later change of those keys, all in order. A backend that
  // keeps only each key's last write (JetStream's history of one) may pass
  // over a change that a later write of the same key replaced before the
  // watch read it: revisions still only grow, and each key's last change
  // always comes. A failure means the watch never started and nothing is
  // called.
  virtual Result<WatchID> Watch(const std::string& state, const std::string& key, Observer onChange,
                                std::function<void()> accepted) = 0;
  // Stops a watch; no call of its observer runs after this returns.
  virtual void Unwatch(WatchID id) = 0;
};

}  // namespace orvel::node

// EtcdStates: kept states on an etcd v3 cluster, through gRPC, shared by
// every runtime on the cluster and kept as long as a majority of its
// members is (keyspace.h has the mapping, which other tools read directly).
//
//   - Create is a transaction on create_revision == 0 of the key; Update
//     and a Delete with a revision one on mod_revision == R. A key without
//     a value has mod_revision 0, and revision 0 is refused before anything
//     is sent, so an update never creates a key. Refusals are ErrKeyExists /
//     ErrNotLatest. The revision handed back is the key's mod_revision (the
//     cluster's revision of the write: revisions of one state have gaps).
//   - "keys" is a range of the state's prefix, sorted bytewise by etcd.
//   - A lifetime is a record beside the value, written in the same
//     transaction; every EtcdStates with the state open follows the
//     lifetimes there and at the deadline (the write's time by its writer's
//     clock plus the lifetime) deletes the value and the record in one
//     transaction on mod_revision == the value's, so exactly one runtime
//     wins. Any later write of the key takes the record away; an entry read
//     after its deadline counts as gone (a get reads the value alone and
//     looks its lifetime up in what the follower saw).
//   - A watch reads the state's range at one revision, hands the entries
//     standing then in key order, then every change from the next revision
//     on ("put", "delete", or "expire" for a deletion together with its
//     lifetime record), resuming after the last revision it handed over on
//     another member when its member goes (range_watcher.h). When that
//     revision was compacted it reads the state anew and hands only what
//     differs from what it told: each key's last change comes once.
//   - A write whose answer was lost (the member died, the call timed out)
//     is read back before it is answered: when the key holds the value
//     written, byte for byte, it counts as written; when it still holds
//     the revision the write was conditional on, it is sent again; anything
//     else is the refusal the write would have met.
//
// Faults: every fault that passes (no member reachable, no leader, a
// leader change, a member too busy) is ErrNoMember after the client has
// tried every member for `Patience`, worded so that the module's library
// asks again; a value over 256 KiB is ErrMaxPayload (etcd_faults.h).
//
// Thread safety: every operation may be called from any thread at once.
// Observers of watches run on the watches' threads, one at a time per watch
// and in order, and must not call back in. Lifetimes are acted on by one
// task of this object's own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvel-node/etcd/client.h"
#include "orvel-node/etcd/keyspace.h"
#include "orvel-node/etcd/range_watcher.h"
#include "orvel-node/jetstream/wall_clock.h"
#include "orvel-node/state_backend.h"

namespace orvel::node::etcd {

using jetstream::WallClock;

// The largest value a kept state takes, as on the bus (256 KiB).
inline constexpr std::size_t kMostValueBytes = 262144;

struct EtcdOptions {
  ClientOptions Client;
  // Where the states live; ends with "/".
  std::string Prefix = "/orvel/";
  // The clock lifetimes are measured by; the system's when null.
  WallClock* Clock = nullptr;
};

class EtcdStates final : public StateBackend {
 public:
  static Result<std::unique_ptr<EtcdStates>> Connect(EtcdOptions options);
  ~EtcdStates() override;

  Result<std::optional<StoredEntry>> Get(const std::string& state, const std::string& key) override;
  Result<std::vector<std::string>> Keys(const std::string& state) override;
  Result<std::uint64_t> Create(const std::string& state, const std::string& key, json::Raw value,
                               std::optional<std::chrono::seconds> ttl) override;
  Result<std::uint64_t> Update(const std::string& state, const std::string& key, json::Raw value,
                               std::uint64_t revision) override;
  Result<std::uint64_t> Put(const std::string& state, const std::string& key, json::Raw value,
                            std::optional<std::chrono::seconds> ttl) override;
  Result<std::optional<std::uint64_t>> Delete(const std::string& state, const std::string& key,
                                              std::optional<std::uint64_t> revision) override;
  Result<WatchID> Watch(const std::string& state, const std::string& key, Observer onChange,
                        std::function<void()> accepted) override;
  void Unwatch(WatchID id) override;

  // Writes the expiry of every followed entry whose deadline has passed by
  // the clock, now, on the calling thread (with a manual clock tests call
  // this after moving it).
  void ExpireDue();

  // Ends the stream of every watch as a lost connection would (tests).
  void InterruptWatches();

  EtcdClient& Client() { return *client_; }

 private:
  struct Opened;
  struct WatchState;
  struct Due {
    std::shared_ptr<const StateKeys> keys;
    std::string key;
    std::int64_t revision = 0;
  };
  // What a lost answer's read back found.
  enum class Found { Written, NotWritten, Refused };

  EtcdStates(EtcdOptions options, std::unique_ptr<EtcdClient> client, WallClock& clock);
  Result<std::shared_ptr<Opened>> open(const std::string& state);
  Error readLifetimes(const std::shared_ptr<Opened>& opened, std::int64_t* revision);

  // A write and, when its answer was lost, its read back until one of them
  // tells; `readBack` looks at the key as it stands now.
  Result<etcdserverpb::TxnResponse> write(const etcdserverpb::TxnRequest& request, const std::string& doing,
                                          const std::function<Result<std::pair<Found, std::int64_t>>()>& readBack);
  // The key's value and lifetime records as they stand.
  struct Standing {
    std::optional<mvccpb::KeyValue> value;
    std::optional<mvccpb::KeyValue> lifetime;
    std::int64_t revision = 0;  // the cluster's revision of the read
  };
  Result<Standing> readKey(const StateKeys& keys, const std::string& key, const std::string& doing);
  bool overdue(const mvccpb::KeyValue& value, const mvccpb::KeyValue* lifetime);
  Result<std::uint64_t> putValue(const std::string& state, const std::string& key, json::Raw value,
                                 std::optional<std::chrono::seconds> ttl, std::optional<std::int64_t> onRevision,
                                 bool create);
  Error expire(const std::shared_ptr<const StateKeys>& keys, const std::string& key, std::int64_t revision);
  void noteLifetime(Opened& opened, const mvccpb::KeyValue& record);
  void runExpiries();

  EtcdOptions options_;
  std::unique_ptr<EtcdClient> client_;
  WallClock& clock_;

  std::mutex openMu_;  // one state opened at a time
  std::mutex mu_;      // opened_, watches_, nextWatch_
  std::map<std::string, std::shared_ptr<Opened>> opened_;
  std::map<WatchID, std::shared_ptr<WatchState>> watches_;
  WatchID nextWatch_ = 1;

  std::mutex dueMu_;  // due_, stopping_
  std::condition_variable dueChanged_;
  std::multimap<WallClock::Instant, Due> due_;
  bool stopping_ = false;
  std::thread expirer_;
};

}  // namespace orvel::node::etcd

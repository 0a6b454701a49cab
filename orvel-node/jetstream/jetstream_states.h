// JetStreamStates: kept states in NATS JetStream key-value buckets, shared
// by every runtime on one server (or cluster) and durable across restarts.
//
// The mapping, which other tools read directly:
//   - One bucket per state: the state "module.state" lives in the bucket
//     "module_state" (orvel-conditions.conditions in
//     orvel-conditions_conditions); module and state names are made of
//     a-z, 0-9 and "-". The bucket is created on first use with history 1,
//     file storage and one replica. More replicas are refused: nats-server
//     2.9.10 does not enforce the expected last subject sequence on a
//     bucket with three replicas, so two writers could both win one
//     revision.
//   - A key is the subject "$KV.<bucket>.<key>"; keys follow names.h.
//   - The stored value is the module's JSON text, byte for byte; the
//     revision is the stream sequence of the key's last message.
//   - Create and Update are writes conditional on the key's last sequence
//     (0 for none, or that of its delete marker); the server's refusal
//     (10071, "wrong last sequence") becomes ErrKeyExists / ErrNotLatest.
//   - A deletion is a delete marker (header KV-Operation: DEL), with a
//     revision conditional on it.
//   - A lifetime travels in the header Orvel-TTL (whole seconds) of the
//     value. Every JetStreamStates with the bucket open follows it and at
//     the deadline (the entry's time stamp plus the lifetime) writes a
//     delete marker with Orvel-Op: expire conditional on the revision that
//     carried the lifetime, so exactly one of them wins. A later write of
//     the key cancels the lifetime; an entry read after its deadline counts
//     as gone; overdue entries found when a bucket is opened expire at once.
//   - A watch is an ordered consumer on the bucket's stream, reading
//     headers, delivering the last message per subject first: the standing
//     entries (delete markers and overdue entries skipped), then every later
//     change with op "put", "delete" (KV-Operation DEL or PURGE) or "expire"
//     (Orvel-Op: expire). After a restart of the server it resumes after
//     the last sequence it delivered.
//
// Faults: without a reachable server, or without a responder, calls fail
// with ErrNoResponders; a server without JetStream gives
// ErrJetStreamNotEnabled; a value over the bus's largest message gives
// ErrMaxPayload (nats_faults.h). The connection reconnects by itself.
//
// Permissions: the server leaves a request its permissions refuse
// unanswered, so the first request of each kind on a bucket (opening it,
// writing, reading) is preceded by a probe of its subject (refusal.h): a
// refused one fails at once with ErrRefused and the server's text, naming
// the subject; a permitted kind is remembered with the open bucket, and
// only a refusal seen after a request's wait (permissions reloaded) makes
// it probed again.
//
// Thread safety: every operation may be called from any thread at once.
// Observers of watches run on libnats' threads, one at a time per watch and
// in order, and must not call back in. Lifetimes are acted on by one task of
// this object's own.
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

#include <nats/nats.h>

#include "orvel-node/jetstream/nats_connection.h"
#include "orvel-node/jetstream/names.h"
#include "orvel-node/jetstream/record.h"
#include "orvel-node/jetstream/refusal.h"
#include "orvel-node/jetstream/server_login.h"
#include "orvel-node/jetstream/stream_follower.h"
#include "orvel-node/jetstream/wall_clock.h"
#include "orvel-node/state_backend.h"

namespace orvel::node::jetstream {

// The bus's largest message, headers included (256 KiB).
inline constexpr std::size_t kMostMessageBytes = 262144;

// The server and the login (ServerLogin's members), then the states' own.
struct JetStreamOptions : ServerLogin {
  // Replicas of a bucket created here; only 1 is taken (see above).
  int Replicas = 1;
  // How long one request to the server may take.
  std::chrono::milliseconds RequestWait{5000};
  // The clock lifetimes are measured by; the system's when null.
  WallClock* Clock = nullptr;

  const ServerLogin& Login() const { return *this; }
};

class JetStreamStates final : public StateBackend {
 public:
  // Fails on a malformed URL, an unreadable credentials file or a refused
  // replica count. A server that is not there yet is not a failure: the
  // connection is made as soon as it answers, and calls fail until then.
  static Result<std::unique_ptr<JetStreamStates>> Connect(JetStreamOptions options);
  ~JetStreamStates() override;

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
  // the clock, now, on the calling thread (the own task does the same at
  // each deadline; with a manual clock tests call this after moving it).
  void ExpireDue();
  // Whether the connection to the server is up now; how often it was made
  // again after losing the server, and how long it has been without one.
  bool Connected() { return connected(); }
  std::uint64_t Reconnects() { return conn_->Times().Reconnects(); }
  std::chrono::nanoseconds Disconnected() { return conn_->Times().Disconnected(); }

  // How many keys of the open buckets are remembered here: those whose
  // last record is a delete marker or carries a lifetime.
  std::size_t Remembered();

 private:
  struct Bucket;
  struct Known;
  struct WatchState;
  struct Due {
    std::shared_ptr<Bucket> bucket;
    std::string key;
    std::uint64_t revision = 0;
  };
  struct Headers {
    std::optional<std::chrono::seconds> lifetime;
    bool deletion = false;
    bool expiry = false;
  };

  JetStreamStates(JetStreamOptions options, WallClock& clock);
  Error connect();
  Result<std::shared_ptr<Bucket>> open(const std::string& state);
  Result<std::shared_ptr<Bucket>> openNew(const BucketName& name);
  void forget(const std::shared_ptr<Bucket>& bucket);
  // `err` of a request on the bucket, forgetting the bucket when its stream
  // is not there.
  Error bucketFault(const std::shared_ptr<Bucket>& bucket, Error err);
  bool connected();
  Error fault(natsStatus status, jsErrCode code, const std::string& doing);
  // `err`, or the server's refusal of a request on the bucket when its
  // permissions stopped it.
  Error refusal(const BucketName& name, Error err, const std::string& doing);
  // The server's refusal of `probes` (refusal.h), asked before the request
  // they stand for; none when it permits them.
  Error permitted(const std::vector<Probe>& probes, const std::string& doing);

  // One message to the key's subject; `expect` is the key's last sequence
  // the server must hold (0: no message at all), none for no condition.
  Result<std::uint64_t> publish(const std::shared_ptr<Bucket>& bucket, const std::string& key, std::string_view payload,
                                const Headers& headers, std::optional<std::uint64_t> expect, const std::string& doing);
  // The key's last record as the server holds it; none when never written.
  Result<std::optional<Record>> readLast(const std::shared_ptr<Bucket>& bucket, const std::string& key,
                                         const std::string& doing);

  // The keys that have a message in the bucket's stream now, a value or a
  // delete marker, in no order.
  Result<std::vector<std::string>> subjectsOf(const std::shared_ptr<Bucket>& bucket, const std::string& doing);

  // What is known of a key from records and own writes; later revisions
  // replace earlier ones, and lifetimes are scheduled from it.
  void note(const std::shared_ptr<Bucket>& bucket, const Record& record);
  void noteWrite(const std::shared_ptr<Bucket>& bucket, const std::string& key, std::uint64_t revision, bool hasValue,
                 std::optional<std::chrono::seconds> lifetime);
  // Lets go of what is known of `key` when nothing acts on it; bucket.mu held.
  static void forgetPlainLocked(Bucket& bucket, const std::string& key);
  // Whether `revision` is known to be one at which the key has no value.
  bool knownGone(const std::shared_ptr<Bucket>& bucket, const std::string& key, std::uint64_t revision);
  void expireOne(const Due& due);
  void runExpiries();

  JetStreamOptions options_;
  WallClock& clock_;
  std::unique_ptr<NatsConnection> conn_;  // set once by connect
  jsCtx* js_ = nullptr;

  std::mutex openMu_;   // one bucket opened at a time
  std::mutex probeMu_;  // one probe at a time (refusal.h)
  std::mutex mu_;      // buckets_, watches_, nextWatch_
  std::map<std::string, std::shared_ptr<Bucket>> buckets_;
  std::map<WatchID, std::shared_ptr<WatchState>> watches_;
  WatchID nextWatch_ = 1;

  std::mutex dueMu_;  // due_, stopping_
  std::condition_variable dueChanged_;
  std::multimap<WallClock::Instant, Due> due_;
  bool stopping_ = false;
  std::thread expirer_;
};

}  // namespace orvel::node::jetstream

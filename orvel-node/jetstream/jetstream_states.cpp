#include "orvel-node/jetstream/jetstream_states.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "orvel-node/jetstream/nats_connection.h"
#include "orvel-node/jetstream/nats_faults.h"
#include "orvel-node/jetstream/refusal.h"
#include "orvel-node/jetstream/server_login.h"
#include "sdk/gofmt/gofmt.h"

namespace orvel::node::jetstream {
namespace {

using namespace std::chrono_literals;

// Tries of a write that must first learn the key's last sequence (a create
// over a delete marker, a delete of whatever stands).
constexpr int kLearnTries = 8;
// When an expiry could not be written (no server), it is tried again so
// long after.
constexpr auto kExpiryRetry = 1s;
// The lifetime task looks at the clock at least this often, so that a
// clock moved on by hand is noticed too.
constexpr auto kMostExpiryNap = 1s;

std::string doingText(const std::string& state, std::string_view verb, std::string_view key) {
  return fmt::format("the state {}, {} {}", state, verb, key);
}

std::size_t headerLine(std::string_view name, std::string_view value) { return name.size() + 2 + value.size() + 2; }

}  // namespace

struct JetStreamStates::Known {
  std::uint64_t revision = 0;
  bool hasValue = false;
  std::optional<WallClock::Instant> deadline;
};

struct JetStreamStates::Bucket {
  BucketName name;
  bool direct = true;
  // Whether the server was found to permit writing and reading the
  // bucket's keys.
  std::atomic<bool> mayWrite = false;
  std::atomic<bool> mayRead = false;
  std::mutex mu;  // known
  std::map<std::string, Known> known;
  std::unique_ptr<StreamFollower> follower;  // set once at opening
};

struct JetStreamStates::WatchState {
  std::mutex mu;  // everything below but follower
  Observer onChange;
  bool live = false;
  // The entries standing when the watch began, by key: the follower counts
  // as standing whatever it hands over before it has caught up, so a key
  // written (or deleted) meanwhile comes twice, and only its last record
  // stands.
  std::map<std::string, Change> current;
  std::vector<Change> early;  // changes that came before the watch was accepted
  std::unique_ptr<StreamFollower> follower;
};

Result<std::unique_ptr<JetStreamStates>> JetStreamStates::Connect(JetStreamOptions options) {
  if (options.Replicas != 1) {
    return Fail(Error::New(fmt::format(
        "{} replicas asked for a bucket, but a bucket is kept with one: nats-server 2.9.10 does not enforce "
        "the expected last subject sequence on a bucket with more replicas, so two writers could both win one "
        "revision",
        options.Replicas)));
  }
  WallClock& clock = options.Clock != nullptr ? *options.Clock : SystemWallClock();
  std::unique_ptr<JetStreamStates> states(new JetStreamStates(std::move(options), clock));
  if (Error err = states->connect()) return Fail(err);
  states->expirer_ = std::thread([s = states.get()] { s->runExpiries(); });
  return states;
}

JetStreamStates::JetStreamStates(JetStreamOptions options, WallClock& clock)
    : options_(std::move(options)), clock_(clock) {}

Error JetStreamStates::connect() {
  auto conn = NatsConnection::Open(options_.Login());
  if (!conn) return conn.error();
  conn_ = std::move(*conn);
  jsOptions jo;
  jsOptions_Init(&jo);
  jo.Wait = options_.RequestWait.count();
  if (natsStatus s = natsConnection_JetStream(&js_, conn_->Get(), &jo); s != NATS_OK) {
    return SetUpFailed(options_.Url, s, "JetStream");
  }
  return Error();
}

JetStreamStates::~JetStreamStates() {
  {
    std::lock_guard lock(dueMu_);
    stopping_ = true;
    dueChanged_.notify_all();
  }
  if (expirer_.joinable()) expirer_.join();
  std::map<WatchID, std::shared_ptr<WatchState>> watches;
  std::map<std::string, std::shared_ptr<Bucket>> buckets;
  {
    std::lock_guard lock(mu_);
    watches.swap(watches_);
    buckets.swap(buckets_);
  }
  // Closed first, so that ending the subscriptions writes nothing more to
  // a connection whose reading thread may still be at work.
  if (conn_) conn_->Close();
  for (auto& [id, w] : watches) w->follower->Stop();
  for (auto& [name, b] : buckets) {
    if (b->follower) b->follower->Stop();
  }
  due_.clear();
  jsCtx_Destroy(js_);
  conn_.reset();
}

bool JetStreamStates::connected() { return conn_ && conn_->Connected(); }

Error JetStreamStates::refusal(const BucketName& name, Error err, const std::string& doing) {
  // A request the server's permissions stopped is left unanswered: the
  // connection's last error says so, naming the bucket's subject or stream.
  for (const std::string& part : {"$KV." + name.Bucket + ".", name.Stream + ".", name.Stream + "\""}) {
    if (auto said = ViolationAbout(conn_->Get(), part)) return Refused(doing, *said);
  }
  return err;
}

Error JetStreamStates::permitted(const std::vector<Probe>& probes, const std::string& doing) {
  if (!connected()) return ErrNoResponders;
  Error err;
  {
    std::lock_guard lock(probeMu_);
    err = RefusedProbes(conn_->Get(), probes, doing, static_cast<int>(options_.RequestWait.count()));
  }
  if (err && !err.Is(ErrRefused) && !connected()) return ErrNoResponders;
  return err;
}

Error JetStreamStates::fault(natsStatus status, jsErrCode code, const std::string& doing) {
  Error err = Fault(status, code, doing);
  if (status == NATS_TIMEOUT && !connected()) return ErrNoResponders;
  if (status == NATS_NO_RESPONDERS && connected()) {
    // The server is there but nothing took the request: JetStream itself,
    // or only the bucket's stream, is missing. JetStream's own request tells.
    jsAccountInfo* info = nullptr;
    jsErrCode infoCode = static_cast<jsErrCode>(0);
    natsStatus s = js_GetAccountInfo(&info, js_, nullptr, &infoCode);
    jsAccountInfo_Destroy(info);
    if (s == NATS_NO_RESPONDERS || infoCode == JSNotEnabledErr || infoCode == JSNotEnabledForAccountErr) {
      return ErrJetStreamNotEnabled;
    }
  }
  return err;
}

Result<std::shared_ptr<JetStreamStates::Bucket>> JetStreamStates::open(const std::string& state) {
  {
    std::lock_guard lock(mu_);
    if (auto it = buckets_.find(state); it != buckets_.end()) return it->second;
  }
  auto name = BucketFor(state);
  if (!name) return Fail(name.error());
  std::lock_guard opening(openMu_);
  {
    std::lock_guard lock(mu_);
    if (auto it = buckets_.find(state); it != buckets_.end()) return it->second;
  }
  if (!connected()) return Fail(ErrNoResponders);
  auto bucket = openNew(*name);
  if (!bucket) return bucket;
  std::lock_guard lock(mu_);
  buckets_[state] = *bucket;
  return bucket;
}

Result<std::shared_ptr<JetStreamStates::Bucket>> JetStreamStates::openNew(const BucketName& name) {
  std::string doing = fmt::format("the state {}, opening the bucket {}", name.State, name.Bucket);
  // Opening reads the stream's configuration, makes the stream when it is
  // not there and starts the lifetimes' consumer: each probed on its own,
  // so that a refusal is the server's one word, logged once.
  if (Error err = permitted({{"$JS.API.STREAM.INFO." + name.Stream}}, doing)) return Fail(err);
  jsStreamInfo* info = nullptr;
  jsErrCode code = static_cast<jsErrCode>(0);
  natsStatus s = js_GetStreamInfo(&info, js_, name.Stream.c_str(), nullptr, &code);
  for (int attempt = 0; attempt < 2 && (s == NATS_NOT_FOUND || code == JSStreamNotFoundErr); ++attempt) {
    if (Error err = permitted({{"$JS.API.STREAM.CREATE." + name.Stream}}, doing)) return Fail(err);
    kvConfig config;
    kvConfig_Init(&config);
    config.Bucket = name.Bucket.c_str();
    config.History = 1;
    config.StorageType = js_FileStorage;
    config.Replicas = 1;
    kvStore* kv = nullptr;
    natsStatus created = js_CreateKeyValue(&kv, js_, &config);
    kvStore_Destroy(kv);
    // Another runtime may have created it in the meantime: look again.
    if (created != NATS_OK && (created == NATS_NO_RESPONDERS || created == NATS_TIMEOUT)) {
      return Fail(refusal(name, fault(created, static_cast<jsErrCode>(0), doing), doing));
    }
    code = static_cast<jsErrCode>(0);
    s = js_GetStreamInfo(&info, js_, name.Stream.c_str(), nullptr, &code);
  }
  if (s != NATS_OK) return Fail(refusal(name, fault(s, code, doing), doing));
  std::int64_t replicas = info->Config->Replicas;
  bool direct = info->Config->AllowDirect;
  jsStreamInfo_Destroy(info);
  if (replicas > 1) {
    return Fail(Error::New(fmt::format(
        "the bucket {} has {} replicas and is not used: nats-server 2.9.10 does not enforce the expected last "
        "subject sequence on a bucket with more than one, so two writers could both win one revision",
        name.Bucket, replicas)));
  }
  if (Error err = permitted({{"$JS.API.CONSUMER.CREATE." + name.Stream}}, doing)) return Fail(err);
  auto bucket = std::make_shared<Bucket>();
  bucket->name = name;
  bucket->direct = direct;
  std::weak_ptr<Bucket> weak = bucket;
  auto follower = StreamFollower::Start(conn_->Get(), js_, name, {name.SubjectPrefix + ">", true},
                                        [this, weak](const Record& record, bool) {
                                          if (auto b = weak.lock()) note(b, record);
                                        });
  if (!follower) return Fail(follower.error());
  bucket->follower = std::move(*follower);
  return bucket;
}

void JetStreamStates::forget(const std::shared_ptr<Bucket>& bucket) {
  {
    std::lock_guard lock(mu_);
    auto it = buckets_.find(bucket->name.State);
    if (it == buckets_.end() || it->second != bucket) return;
    buckets_.erase(it);
  }
  bucket->follower->Stop();
}

Error JetStreamStates::bucketFault(const std::shared_ptr<Bucket>& bucket, Error err) {
  // JetStream answers but the bucket's stream does not: it was removed
  // (or lost with the server's store), and the next call makes it again.
  if ((err == ErrNoResponders || err == ErrStreamMissing) && connected()) forget(bucket);
  return err == ErrStreamMissing ? ErrNoResponders : err;
}

Result<std::uint64_t> JetStreamStates::publish(const std::shared_ptr<Bucket>& bucket, const std::string& key,
                                               std::string_view payload, const Headers& headers,
                                               std::optional<std::uint64_t> expect, const std::string& doing) {
  std::string lifetime = headers.lifetime ? std::to_string(headers.lifetime->count()) : "";
  std::size_t headerBytes = std::string_view("NATS/1.0\r\n\r\n").size();
  if (headers.lifetime) headerBytes += headerLine(kLifetimeHeader, lifetime);
  if (headers.deletion) headerBytes += headerLine(kOperationHeader, "DEL");
  if (headers.expiry) headerBytes += headerLine(kOrvelOpHeader, kExpireOp);
  if (expect) headerBytes += headerLine("Nats-Expected-Last-Subject-Sequence", std::to_string(*expect));
  if (payload.size() + headerBytes > kMostMessageBytes) return Fail(ErrMaxPayload);
  if (!connected()) return Fail(ErrNoResponders);

  std::string subject = bucket->name.SubjectPrefix + key;
  if (!bucket->mayWrite.load(std::memory_order_relaxed)) {
    if (Error err = permitted({{subject, true}}, doing)) return Fail(err);
    bucket->mayWrite.store(true, std::memory_order_relaxed);
  }
  natsMsg* msg = nullptr;
  natsStatus s = natsMsg_Create(&msg, subject.c_str(), nullptr, payload.data(), static_cast<int>(payload.size()));
  if (s == NATS_OK && headers.lifetime) s = natsMsgHeader_Set(msg, kLifetimeHeader, lifetime.c_str());
  if (s == NATS_OK && headers.deletion) s = natsMsgHeader_Set(msg, kOperationHeader, "DEL");
  if (s == NATS_OK && headers.expiry) s = natsMsgHeader_Set(msg, kOrvelOpHeader, kExpireOp);
  if (s != NATS_OK) {
    Error err = fault(s, static_cast<jsErrCode>(0), doing);
    natsMsg_Destroy(msg);
    return Fail(err);
  }
  jsPubOptions po;
  jsPubOptions_Init(&po);
  if (expect) {
    if (*expect == 0) {
      po.ExpectNoMessage = true;
    } else {
      po.ExpectLastSubjectSeq = *expect;
    }
  }
  jsPubAck* ack = nullptr;
  jsErrCode code = static_cast<jsErrCode>(0);
  s = js_PublishMsg(&ack, js_, msg, &po, &code);
  natsMsg_Destroy(msg);
  if (s != NATS_OK) {
    jsPubAck_Destroy(ack);
    Error err = refusal(bucket->name, fault(s, code, doing), doing);
    if (err.Is(ErrRefused)) bucket->mayWrite.store(false, std::memory_order_relaxed);
    return Fail(bucketFault(bucket, err));
  }
  std::uint64_t revision = ack->Sequence;
  jsPubAck_Destroy(ack);
  return revision;
}

Result<std::optional<Record>> JetStreamStates::readLast(const std::shared_ptr<Bucket>& bucket, const std::string& key,
                                                        const std::string& doing) {
  if (!connected()) return Fail(ErrNoResponders);
  std::string subject = bucket->name.SubjectPrefix + key;
  if (!bucket->mayRead.load(std::memory_order_relaxed)) {
    std::string api = bucket->direct ? "$JS.API.DIRECT.GET." + bucket->name.Stream + "." + subject
                                     : "$JS.API.STREAM.MSG.GET." + bucket->name.Stream;
    if (Error err = permitted({{api}}, doing)) return Fail(err);
    bucket->mayRead.store(true, std::memory_order_relaxed);
  }
  natsMsg* msg = nullptr;
  jsErrCode code = static_cast<jsErrCode>(0);
  natsStatus s;
  if (bucket->direct) {
    jsDirectGetMsgOptions o;
    jsDirectGetMsgOptions_Init(&o);
    o.LastBySubject = subject.c_str();
    s = js_DirectGetMsg(&msg, js_, bucket->name.Stream.c_str(), nullptr, &o);
  } else {
    s = js_GetLastMsg(&msg, js_, bucket->name.Stream.c_str(), subject.c_str(), nullptr, &code);
  }
  if (s == NATS_NOT_FOUND) return std::optional<Record>();
  if (s != NATS_OK) {
    natsMsg_Destroy(msg);
    if (s == NATS_TIMEOUT && connected()) {
      // A direct get of a stream removed meanwhile is not refused but left
      // unanswered: ask whether the stream is still there.
      jsStreamInfo* info = nullptr;
      jsErrCode infoCode = static_cast<jsErrCode>(0);
      natsStatus is = js_GetStreamInfo(&info, js_, bucket->name.Stream.c_str(), nullptr, &infoCode);
      jsStreamInfo_Destroy(info);
      if (is == NATS_NOT_FOUND || infoCode == JSStreamNotFoundErr) return Fail(bucketFault(bucket, ErrStreamMissing));
    }
    Error err = refusal(bucket->name, fault(s, code, doing), doing);
    if (err.Is(ErrRefused)) bucket->mayRead.store(false, std::memory_order_relaxed);
    return Fail(bucketFault(bucket, err));
  }
  auto record = ReadStored(msg, bucket->name.SubjectPrefix);
  natsMsg_Destroy(msg);
  if (!record) return Fail(Error::Wrap(doing, record.error()));
  return std::optional<Record>(std::move(*record));
}

void JetStreamStates::note(const std::shared_ptr<Bucket>& bucket, const Record& record) {
  std::optional<WallClock::Instant> deadline = record.Deadline();
  {
    std::lock_guard lock(bucket->mu);
    auto it = bucket->known.try_emplace(record.Key).first;
    Known& k = it->second;
    if (record.Revision < k.revision) return;
    // The server's time stamp makes a deadline exact that an own write
    // could only guess.
    if (record.Revision == k.revision && (k.deadline == deadline)) return;
    k.revision = record.Revision;
    k.hasValue = record.Kind == RecordKind::Value;
    k.deadline = deadline;
    forgetPlainLocked(*bucket, record.Key);
  }
  if (deadline) {
    std::lock_guard lock(dueMu_);
    due_.emplace(*deadline, Due{bucket, record.Key, record.Revision});
    dueChanged_.notify_all();
  }
}

void JetStreamStates::noteWrite(const std::shared_ptr<Bucket>& bucket, const std::string& key, std::uint64_t revision,
                                bool hasValue, std::optional<std::chrono::seconds> lifetime) {
  std::optional<WallClock::Instant> deadline;
  if (hasValue && lifetime) deadline = clock_.Now() + *lifetime;
  {
    std::lock_guard lock(bucket->mu);
    auto it = bucket->known.try_emplace(key).first;
    Known& k = it->second;
    if (revision <= k.revision) return;
    k.revision = revision;
    k.hasValue = hasValue;
    k.deadline = deadline;
    forgetPlainLocked(*bucket, key);
  }
  if (deadline) {
    std::lock_guard lock(dueMu_);
    due_.emplace(*deadline, Due{bucket, key, revision});
    dueChanged_.notify_all();
  }
}

void JetStreamStates::forgetPlainLocked(Bucket& bucket, const std::string& key) {
  auto it = bucket.known.find(key);
  if (it == bucket.known.end()) return;
  // A value without a lifetime is acted on by nothing here (only delete
  // markers and lifetimes are), so it is not remembered: a state whose keys
  // are each written once (a history) would otherwise grow this map by one
  // key per write, for the life of the process. What is remembered is a
  // fact about its own revision, which a later record of the key replaces.
  if (it->second.hasValue && !it->second.deadline) bucket.known.erase(it);
}

std::size_t JetStreamStates::Remembered() {
  std::vector<std::shared_ptr<Bucket>> buckets;
  {
    std::lock_guard lock(mu_);
    for (const auto& [name, b] : buckets_) buckets.push_back(b);
  }
  std::size_t n = 0;
  for (const auto& b : buckets) {
    std::lock_guard lock(b->mu);
    n += b->known.size();
  }
  return n;
}

bool JetStreamStates::knownGone(const std::shared_ptr<Bucket>& bucket, const std::string& key, std::uint64_t revision) {
  std::lock_guard lock(bucket->mu);
  auto it = bucket->known.find(key);
  if (it == bucket->known.end() || it->second.revision != revision) return false;
  return !it->second.hasValue || (it->second.deadline && *it->second.deadline <= clock_.Now());
}

void JetStreamStates::expireOne(const Due& due) {
  {
    std::lock_guard lock(due.bucket->mu);
    auto it = due.bucket->known.find(due.key);
    if (it == due.bucket->known.end() || it->second.revision != due.revision || !it->second.hasValue ||
        !it->second.deadline) {
      return;  // written again since, or gone already
    }
    if (*it->second.deadline > clock_.Now()) {
      std::lock_guard dl(dueMu_);
      due_.emplace(*it->second.deadline, due);
      dueChanged_.notify_all();
      return;
    }
  }
  auto marker = publish(due.bucket, due.key, "", Headers{std::nullopt, true, true}, due.revision,
                        doingText(due.bucket->name.State, "expire", due.key));
  if (marker) {
    noteWrite(due.bucket, due.key, *marker, false, std::nullopt);
  } else if (!marker.error().Is(ErrWrongLastSequence) && !marker.error().Is(ErrRefused)) {
    // Another runtime's expiry or a later write wins the refusal, and a
    // runtime that may only read the bucket leaves the expiry to its
    // writers; anything else (no server now) is tried again.
    std::lock_guard lock(dueMu_);
    due_.emplace(clock_.Now() + kExpiryRetry, due);
    dueChanged_.notify_all();
  }
}

void JetStreamStates::ExpireDue() {
  std::vector<Due> now;
  {
    std::lock_guard lock(dueMu_);
    auto until = due_.upper_bound(clock_.Now());
    for (auto it = due_.begin(); it != until; ++it) now.push_back(std::move(it->second));
    due_.erase(due_.begin(), until);
  }
  for (const Due& d : now) expireOne(d);
}

void JetStreamStates::runExpiries() {
  std::unique_lock lock(dueMu_);
  while (!stopping_) {
    if (due_.empty()) {
      dueChanged_.wait_for(lock, kMostExpiryNap);
      continue;
    }
    auto wait = due_.begin()->first - clock_.Now();
    if (wait > WallClock::Instant::duration::zero()) {
      dueChanged_.wait_for(lock, std::min<std::chrono::nanoseconds>(wait, kMostExpiryNap));
      continue;
    }
    lock.unlock();
    ExpireDue();
    lock.lock();
  }
}

Result<std::optional<StoredEntry>> JetStreamStates::Get(const std::string& state, const std::string& key) {
  if (Error err = CheckKey(key)) return Fail(err);
  auto bucket = open(state);
  if (!bucket) return Fail(bucket.error());
  auto last = readLast(*bucket, key, doingText(state, "get", key));
  if (!last) return Fail(last.error());
  if (!*last) return std::optional<StoredEntry>();
  note(*bucket, **last);
  if ((*last)->GoneAt(clock_.Now())) return std::optional<StoredEntry>();
  return std::optional<StoredEntry>(StoredEntry{key, std::move((*last)->Value), (*last)->Revision});
}

Result<std::vector<std::string>> JetStreamStates::Keys(const std::string& state) {
  auto opened = open(state);
  if (!opened) return Fail(opened.error());
  std::shared_ptr<Bucket> b = *opened;
  const std::string doing = doingText(state, "keys", "");
  const WallClock::Instant now = clock_.Now();
  // The standing entries by key: a key written while they are handed over
  // may come twice, and its last record is the one that counts.
  std::map<std::string, bool> standing;  // whether the key has a value
  auto follower = StreamFollower::Start(conn_->Get(), js_, b->name, {b->name.SubjectPrefix + ">", true},
                                        [&](const Record& record, bool current) {
                                          note(b, record);
                                          if (current) standing.insert_or_assign(record.Key, !record.GoneAt(now));
                                        });
  if (!follower) return Fail(bucketFault(b, follower.error()));
  bool complete = (*follower)->WaitCurrent(options_.RequestWait);
  (*follower)->Stop();
  if (!complete) {
    if (!connected()) return Fail(ErrNoResponders);
    return Fail(Error::New(doing + ": the server did not hand the keys over in " +
                           std::to_string(options_.RequestWait.count()) + "ms"));
  }
  // A key whose message was replaced by a later write before the follower
  // read it comes only after the standing entries, or not at all before
  // the follower ends: the keys that have a message now, as the server
  // counts them, name it, and it is read on its own. A key with no message
  // now was purged meanwhile.
  auto there = subjectsOf(b, doing);
  if (!there) return Fail(there.error());
  std::vector<std::string> keys;
  for (const std::string& key : *there) {
    if (auto it = standing.find(key); it != standing.end()) {
      if (it->second) keys.push_back(key);
      continue;
    }
    auto last = readLast(b, key, doing);
    if (!last) return Fail(last.error());
    if (!*last) continue;
    note(b, **last);
    if (!(*last)->GoneAt(now)) keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

Result<std::vector<std::string>> JetStreamStates::subjectsOf(const std::shared_ptr<Bucket>& bucket,
                                                             const std::string& doing) {
  if (!connected()) return Fail(ErrNoResponders);
  const std::string filter = bucket->name.SubjectPrefix + ">";
  jsOptions o;
  jsOptions_Init(&o);
  o.Wait = options_.RequestWait.count();
  o.Stream.Info.SubjectsFilter = filter.c_str();
  jsStreamInfo* info = nullptr;
  jsErrCode code = static_cast<jsErrCode>(0);
  natsStatus s = js_GetStreamInfo(&info, js_, bucket->name.Stream.c_str(), &o, &code);
  if (s != NATS_OK) {
    jsStreamInfo_Destroy(info);
    if (s == NATS_NOT_FOUND || code == JSStreamNotFoundErr) return Fail(bucketFault(bucket, ErrStreamMissing));
    return Fail(bucketFault(bucket, refusal(bucket->name, fault(s, code, doing), doing)));
  }
  std::vector<std::string> keys;
  if (const jsStreamStateSubjects* subjects = info->State.Subjects; subjects != nullptr) {
    keys.reserve(static_cast<std::size_t>(subjects->Count));
    for (int i = 0; i < subjects->Count; ++i) {
      std::string_view subject = subjects->List[i].Subject;
      if (subject.starts_with(bucket->name.SubjectPrefix) && subjects->List[i].Msgs > 0) {
        keys.emplace_back(subject.substr(bucket->name.SubjectPrefix.size()));
      }
    }
  }
  jsStreamInfo_Destroy(info);
  return keys;
}

Result<std::uint64_t> JetStreamStates::Create(const std::string& state, const std::string& key, json::Raw value,
                                              std::optional<std::chrono::seconds> ttl) {
  if (Error err = CheckKey(key)) return Fail(err);
  auto opened = open(state);
  if (!opened) return Fail(opened.error());
  std::shared_ptr<Bucket> bucket = *opened;
  // A lifetime below a second counts as one.
  if (ttl && *ttl < 1s) ttl = 1s;
  std::string doing = doingText(state, "create", key);
  std::optional<std::uint64_t> expect = 0;
  {
    // Over a delete marker known here the create is one round trip.
    std::lock_guard lock(bucket->mu);
    if (auto it = bucket->known.find(key); it != bucket->known.end() && !it->second.hasValue) {
      expect = it->second.revision;
    }
  }
  for (int attempt = 0; attempt < kLearnTries; ++attempt) {
    auto written = publish(bucket, key, value, Headers{ttl, false, false}, expect, doing);
    if (written) {
      noteWrite(bucket, key, *written, true, ttl);
      return *written;
    }
    if (!written.error().Is(ErrWrongLastSequence)) return Fail(written.error());
    auto last = readLast(bucket, key, doing);
    if (!last) return Fail(last.error());
    if (!*last) {
      expect = 0;
      continue;
    }
    const Record& r = **last;
    note(bucket, r);
    if (r.Kind != RecordKind::Value) {
      expect = r.Revision;
      continue;
    }
    if (!r.GoneAt(clock_.Now())) return Fail(ErrKeyExists);
    // Overdue but not yet expired: expire it first, so that watchers see it
    // go before the new value comes.
    auto marker = publish(bucket, key, "", Headers{std::nullopt, true, true}, r.Revision,
                          doingText(state, "expire", key));
    if (marker) {
      noteWrite(bucket, key, *marker, false, std::nullopt);
      expect = *marker;
    } else if (!marker.error().Is(ErrWrongLastSequence)) {
      return Fail(marker.error());
    }
  }
  // Others keep writing the key in between: it has a value as often as not.
  return Fail(ErrKeyExists);
}

Result<std::uint64_t> JetStreamStates::Update(const std::string& state, const std::string& key, json::Raw value,
                                              std::uint64_t revision) {
  if (Error err = CheckKey(key)) return Fail(err);
  auto opened = open(state);
  if (!opened) return Fail(opened.error());
  std::shared_ptr<Bucket> bucket = *opened;
  // The server would take a write on a delete marker's revision (or on
  // none for a key never written): a key without a value has no latest.
  if (revision == 0 || knownGone(bucket, key, revision)) return Fail(ErrNotLatest);
  auto written = publish(bucket, key, value, Headers{}, revision, doingText(state, "update", key));
  if (!written) {
    if (written.error().Is(ErrWrongLastSequence)) return Fail(ErrNotLatest);
    return Fail(written.error());
  }
  noteWrite(bucket, key, *written, true, std::nullopt);
  return *written;
}

Result<std::uint64_t> JetStreamStates::Put(const std::string& state, const std::string& key, json::Raw value,
                                           std::optional<std::chrono::seconds> ttl) {
  if (Error err = CheckKey(key)) return Fail(err);
  auto opened = open(state);
  if (!opened) return Fail(opened.error());
  std::shared_ptr<Bucket> bucket = *opened;
  if (ttl && *ttl < 1s) ttl = 1s;
  auto written = publish(bucket, key, value, Headers{ttl, false, false}, std::nullopt, doingText(state, "put", key));
  if (!written) return Fail(written.error());
  noteWrite(bucket, key, *written, true, ttl);
  return *written;
}

Result<std::optional<std::uint64_t>> JetStreamStates::Delete(const std::string& state, const std::string& key,
                                                             std::optional<std::uint64_t> revision) {
  if (Error err = CheckKey(key)) return Fail(err);
  auto opened = open(state);
  if (!opened) return Fail(opened.error());
  std::shared_ptr<Bucket> bucket = *opened;
  std::string doing = doingText(state, "delete", key);
  Headers deletion{std::nullopt, true, false};
  if (revision) {
    if (*revision == 0 || knownGone(bucket, key, *revision)) return Fail(ErrNotLatest);
    auto written = publish(bucket, key, "", deletion, *revision, doing);
    if (!written) {
      if (written.error().Is(ErrWrongLastSequence)) return Fail(ErrNotLatest);
      return Fail(written.error());
    }
    noteWrite(bucket, key, *written, false, std::nullopt);
    return std::optional<std::uint64_t>(*written);
  }
  // Conditional on what stands, so that a key without a value stays as it
  // is and the deletion's revision is the one that took the value away.
  for (int attempt = 0; attempt < kLearnTries; ++attempt) {
    auto last = readLast(bucket, key, doing);
    if (!last) return Fail(last.error());
    if (!*last) return std::optional<std::uint64_t>();
    note(bucket, **last);
    if ((*last)->GoneAt(clock_.Now())) return std::optional<std::uint64_t>();
    auto written = publish(bucket, key, "", deletion, (*last)->Revision, doing);
    if (written) {
      noteWrite(bucket, key, *written, false, std::nullopt);
      return std::optional<std::uint64_t>(*written);
    }
    if (!written.error().Is(ErrWrongLastSequence)) return Fail(written.error());
  }
  // Others keep writing the key in between: delete whatever stands.
  auto written = publish(bucket, key, "", deletion, std::nullopt, doing);
  if (!written) return Fail(written.error());
  noteWrite(bucket, key, *written, false, std::nullopt);
  return std::optional<std::uint64_t>(*written);
}

Result<StateBackend::WatchID> JetStreamStates::Watch(const std::string& state, const std::string& key,
                                                     Observer onChange, std::function<void()> accepted) {
  if (!key.empty()) {
    if (Error err = CheckKey(key)) return Fail(err);
  }
  auto opened = open(state);
  if (!opened) return Fail(opened.error());
  std::shared_ptr<Bucket> bucket = *opened;
  auto w = std::make_shared<WatchState>();
  w->onChange = std::move(onChange);
  std::weak_ptr<Bucket> weak = bucket;
  std::string filter = bucket->name.SubjectPrefix + (key.empty() ? ">" : key);
  auto follower = StreamFollower::Start(
      conn_->Get(), js_, bucket->name, {filter, false}, [this, w, weak, state](const Record& record, bool current) {
        if (auto b = weak.lock()) note(b, record);
        std::lock_guard lock(w->mu);
        if (current) {
          if (record.GoneAt(clock_.Now())) {
            w->current.erase(record.Key);
          } else {
            w->current.insert_or_assign(record.Key,
                                        Change{state, record.Key, "put", record.Value, record.Revision, true});
          }
          return;
        }
        Change c{state,           record.Key, record.Op(), record.Kind == RecordKind::Value ? record.Value : "",
                 record.Revision, false};
        if (w->live) {
          w->onChange(c);
        } else {
          w->early.push_back(std::move(c));
        }
      });
  if (!follower) return Fail(bucketFault(bucket, follower.error()));
  if (!(*follower)->WaitCurrent(options_.RequestWait)) {
    (*follower)->Stop();
    if (!connected()) return Fail(ErrNoResponders);
    return Fail(Error::New(fmt::format("the state {}, watch {}: the server did not hand the entries over in {}ms",
                                       state, key, options_.RequestWait.count())));
  }
  {
    std::lock_guard lock(w->mu);
    // In key order, as the in-memory states hand them over (the stream has
    // them in the order they were last written).
    for (const auto& [key, c] : w->current) w->onChange(c);
    w->current.clear();
    if (accepted) accepted();
    for (const Change& c : w->early) w->onChange(c);
    w->early.clear();
    w->live = true;
  }
  std::lock_guard lock(mu_);
  WatchID id = nextWatch_++;
  w->follower = std::move(*follower);
  watches_[id] = w;
  return id;
}

void JetStreamStates::Unwatch(WatchID id) {
  std::shared_ptr<WatchState> w;
  {
    std::lock_guard lock(mu_);
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    w = std::move(it->second);
    watches_.erase(it);
  }
  w->follower->Stop();
}

}  // namespace orvel::node::jetstream

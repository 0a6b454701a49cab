/*
 * Turns operations on kept states into etcd transactions and range reads, with a follower of
 * lifetimes per opened state, a watcher per watch and one expiry thread behind them. Operations on
 * a state go through open(), which reads the lifetimes and starts their follower; writes then go
 * through write(), which settles a lost answer by reading the key back. Deadlines reach the expiry
 * thread through noteLifetime() and due_, and expire() deletes a value only at the revision its
 * deadline was written with. Reads and writes of the cluster are made with neither mu_ nor dueMu_
 * held.
 */
#include "orvel-node/etcd/etcd_states.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "orvel-node/etcd/etcd_faults.h"
#include "orvel-node/jetstream/names.h"

namespace orvel::node::etcd {
namespace {

using namespace std::chrono_literals;
using etcdserverpb::Compare;
using etcdserverpb::TxnRequest;
using etcdserverpb::TxnResponse;

// When an expiry could not be written (no member), it is tried again so
// long after.
constexpr auto kExpiryRetry = 1s;
// The lifetime task looks at the clock at least this often, so that a
// clock moved on by hand is noticed too.
constexpr auto kMostExpiryNap = 1s;
// A lost answer read back that found the write neither done nor refused
// sends it again after this long.
constexpr auto kSendAgainAfter = 50ms;

// The prefix Fault() puts before the server's message: state "s", verb "get" and key "k" give "the
// state s, get k".
std::string doingText(const std::string& state, std::string_view verb, std::string_view key) {
  return fmt::format("the state {}, {} {}", state, verb, key);
}

// Makes the transaction depend on the key's last write: if it is not `revision`, etcd runs the
// failure operations and changes nothing on the success side.
void compareMod(TxnRequest& t, const std::string& key, std::int64_t revision) {
  Compare* c = t.add_compare();
  c->set_key(key);
  c->set_target(Compare::MOD);
  c->set_result(Compare::EQUAL);
  c->set_mod_revision(revision);
}

// etcd reports create_revision 0 for a key that does not exist, so this holds only while the key
// has no value.
void compareAbsent(TxnRequest& t, const std::string& key) {
  Compare* c = t.add_compare();
  c->set_key(key);
  c->set_target(Compare::CREATE);
  c->set_result(Compare::EQUAL);
  c->set_create_revision(0);
}

// `ops` is the success or the failure list of a transaction; the order of adding fixes the index
// at which first() later finds an answer.
void put(google::protobuf::RepeatedPtrField<etcdserverpb::RequestOp>* ops, const std::string& key,
         std::string_view value) {
  auto* p = ops->Add()->mutable_request_put();
  p->set_key(key);
  p->set_value(std::string(value));
}

// Without a range end this deletes exactly one key; a key that is not there is no error, only a
// deleted count of 0.
void remove(google::protobuf::RepeatedPtrField<etcdserverpb::RequestOp>* ops, const std::string& key) {
  ops->Add()->mutable_request_delete_range()->set_key(key);
}

// An empty `end` reads the single key, otherwise everything from `key` up to but not including
// `end`.
void range(google::protobuf::RepeatedPtrField<etcdserverpb::RequestOp>* ops, const std::string& key,
           const std::string& end = "", bool keysOnly = false) {
  auto* r = ops->Add()->mutable_request_range();
  r->set_key(key);
  if (!end.empty()) r->set_range_end(end);
  r->set_keys_only(keysOnly);
}

// Null when the operation has no answer or found no key. The answer write() makes up after a read
// back has no responses at all, so the size check is needed. The pointer lives as long as `t`.
const mvccpb::KeyValue* first(const TxnResponse& t, int op) {
  if (t.responses_size() <= op) return nullptr;
  const auto& kvs = t.responses(op).response_range().kvs();
  return kvs.empty() ? nullptr : &kvs[0];
}

// Deadlines are stored and compared in whole milliseconds since the epoch, so both sides of a
// comparison must pass through here.
long long msOf(WallClock::Instant t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

// A state this object has opened: its keys, and the follower of its
// lifetimes, which schedules the expiry of every entry with one.
struct EtcdStates::Opened {
  std::shared_ptr<const StateKeys> keys;
  std::unique_ptr<RangeWatcher> lifetimes;
  // The lifetime records as the follower last saw them, by key: the
  // revision of the value each belongs to and its deadline. A get reads the
  // value alone and looks its lifetime up here.
  std::mutex mu;
  std::map<std::string, std::pair<std::int64_t, long long>> deadlines;
};

// One watch: what it looks at, whom it tells and what it has told. The watcher's callbacks hold it
// only weakly, because it owns the watcher; a shared pointer there would keep both alive for good.
struct EtcdStates::WatchState {
  std::string state;
  std::string key;  // empty: the whole state
  Observer onChange;
  std::shared_ptr<const StateKeys> keys;
  // What the watch told of each key: the revision of its last "put"; a key
  // told gone is not here. A state read anew after a compaction is told as
  // the difference from this.
  std::map<std::string, std::int64_t> told;
  std::unique_ptr<RangeWatcher> watcher;
};

Result<std::unique_ptr<EtcdStates>> EtcdStates::Connect(EtcdOptions options) {
  // The empty test must come first, since back() of an empty string is undefined.
  if (options.Prefix.empty() || options.Prefix.back() != '/') {
    return Fail(Error::New(fmt::format("the etcd key prefix \"{}\" does not end with \"/\"", options.Prefix)));
  }
  auto client = EtcdClient::Connect(options.Client);
  if (!client) return Fail(client.error());
  // Bound before `options` is moved from; it refers to the clock itself, not to the options. A
  // clock passed in must outlive this object, which keeps only the reference.
  WallClock& clock = options.Clock != nullptr ? *options.Clock : jetstream::SystemWallClock();
  std::unique_ptr<EtcdStates> states(new EtcdStates(std::move(options), std::move(*client), clock));
  // Started only once the object is fully built, because runExpiries() uses its locks, queue and
  // clock straight away.
  states->expirer_ = std::thread([s = states.get()] { s->runExpiries(); });
  return states;
}

EtcdStates::EtcdStates(EtcdOptions options, std::unique_ptr<EtcdClient> client, WallClock& clock)
    : options_(std::move(options)), client_(std::move(client)), clock_(clock) {}

// Everything that runs in the background is stopped before the members it uses go: first the
// watches, then the lifetime followers, which still feed due_, and last the expiry thread, which
// still uses the client.
EtcdStates::~EtcdStates() {
  std::map<WatchID, std::shared_ptr<WatchState>> watches;
  std::map<std::string, std::shared_ptr<Opened>> opened;
  {
    // The maps are emptied under the lock but the watchers are stopped outside it, so mu_ is not
    // held while they wind down.
    std::lock_guard lock(mu_);
    watches.swap(watches_);
    opened.swap(opened_);
  }
  for (auto& [id, w] : watches) w->watcher->Stop();
  for (auto& [name, o] : opened) {
    if (o->lifetimes) o->lifetimes->Stop();
  }
  {
    std::lock_guard lock(dueMu_);
    stopping_ = true;
    dueChanged_.notify_all();
  }
  // Not joinable if the thread was never started; a joinable one must be joined, as destroying it
  // would end the process.
  if (expirer_.joinable()) expirer_.join();
}

// Opens a state once and hands out the same Opened afterwards. A failure stores nothing, so the
// next operation on the state tries again from the start.
Result<std::shared_ptr<EtcdStates::Opened>> EtcdStates::open(const std::string& state) {
  {
    std::lock_guard lock(mu_);
    if (auto it = opened_.find(state); it != opened_.end()) return it->second;
  }
  auto keys = KeysFor(options_.Prefix, state);
  if (!keys) return Fail(keys.error());
  // Held across the read from the cluster so that two first users do not start two followers. The
  // second waits here, and the look into opened_ below then finds what the first one stored. mu_
  // stays free meanwhile for states already open.
  std::lock_guard opening(openMu_);
  {
    std::lock_guard lock(mu_);
    if (auto it = opened_.find(state); it != opened_.end()) return it->second;
  }
  auto o = std::make_shared<Opened>();
  o->keys = std::make_shared<const StateKeys>(std::move(*keys));
  std::int64_t at = 0;
  if (Error err = readLifetimes(o, &at)) return Fail(err);
  std::weak_ptr<const StateKeys> weakKeys = o->keys;
  // Follows from the revision after the read: lifetimes read at revision 20 are followed from 21,
  // so no record is missed between the two. The callbacks hold the Opened weakly, since it owns
  // this watcher.
  o->lifetimes = RangeWatcher::Start(
      *client_, o->keys->Lifetimes, RangeEnd(o->keys->Lifetimes), at + 1,
      [this, weak = std::weak_ptr<Opened>(o)](std::int64_t, const std::vector<const mvccpb::Event*>& events) {
        auto opened = weak.lock();
        if (!opened) return;
        for (const mvccpb::Event* e : events) {
          if (e->type() == mvccpb::Event::PUT) {
            noteLifetime(*opened, e->kv());
          } else {
            std::lock_guard lock(opened->mu);
            opened->deadlines.erase(e->kv().key().substr(opened->keys->Lifetimes.size()));
          }
        }
      },
      [this, o = std::weak_ptr<Opened>(o)]() -> Result<std::int64_t> {
        auto opened = o.lock();
        if (!opened) return 0;
        std::int64_t read = 0;
        if (Error err = readLifetimes(opened, &read)) return Fail(err);
        return read;
      });
  std::lock_guard lock(mu_);
  opened_[state] = o;
  return o;
}

// Replaces what is known of the lifetimes by a fresh read, on opening and whenever the follower
// has to read anew. `revision` is set only on success, to the revision the read was made at.
Error EtcdStates::readLifetimes(const std::shared_ptr<Opened>& opened, std::int64_t* revision) {
  etcdserverpb::RangeRequest request;
  request.set_key(opened->keys->Lifetimes);
  request.set_range_end(RangeEnd(opened->keys->Lifetimes));
  etcdserverpb::RangeResponse response;
  grpc::Status st = client_->Range(request, &response);
  if (!st.ok()) return Fault(st, doingText(opened->keys->State, "open", ""));
  {
    std::lock_guard lock(opened->mu);
    // Drops records that were deleted while the follower was not looking. Their entries in due_
    // may stay: expire() compares the revision and leaves any other value alone.
    opened->deadlines.clear();
  }
  for (const auto& kv : response.kvs()) noteLifetime(*opened, kv);
  *revision = response.header().revision();
  return Error();
}

// Remembers a lifetime for Get() and queues its expiry. It is called for records read on opening,
// seen by the follower and written by this object, so one record may be queued twice; the second
// expiry finds its revision gone and does nothing.
void EtcdStates::noteLifetime(Opened& opened, const mvccpb::KeyValue& record) {
  auto deadline = DeadlineOf(record.value());
  if (!deadline || !record.key().starts_with(opened.keys->Lifetimes)) return;
  std::string key = record.key().substr(opened.keys->Lifetimes.size());
  {
    std::lock_guard lock(opened.mu);
    auto& known = opened.deadlines[key];
    // An older record arriving late must not replace a newer one: with 43 known from this object's
    // own write, the follower's 40 is ignored. A new key starts at revision 0, so its first record
    // is taken.
    if (record.mod_revision() >= known.first) known = {record.mod_revision(), *deadline};
  }
  WallClock::Instant at{std::chrono::milliseconds(*deadline)};
  std::lock_guard lock(dueMu_);
  due_.emplace(at, Due{opened.keys, std::move(key), record.mod_revision()});
  dueChanged_.notify_all();
}

// A lifetime belongs to a value only if both were written in the same transaction, which gives
// them the same mod_revision. A record left from revision 40 says nothing of a value written at
// 43. A deadline equal to the present millisecond has passed.
bool EtcdStates::overdue(const mvccpb::KeyValue& value, const mvccpb::KeyValue* lifetime) {
  if (lifetime == nullptr || lifetime->mod_revision() != value.mod_revision()) return false;
  auto deadline = DeadlineOf(lifetime->value());
  return deadline && *deadline <= msOf(clock_.Now());
}

// Reads value and lifetime in one transaction, so that both are as of one revision. They are
// copied out because the response ends with this call.
Result<EtcdStates::Standing> EtcdStates::readKey(const StateKeys& keys, const std::string& key,
                                                 const std::string& doing) {
  TxnRequest t;
  range(t.mutable_success(), keys.Entry(key));
  range(t.mutable_success(), keys.Lifetime(key));
  TxnResponse r;
  grpc::Status st = client_->ReadTxn(t, &r);
  if (!st.ok()) return Fail(Fault(st, doing));
  Standing s;
  s.revision = r.header().revision();
  if (const auto* v = first(r, 0)) s.value = *v;
  if (const auto* l = first(r, 1)) s.lifetime = *l;
  return s;
}

// Sends a write until it is answered, refused for a lasting reason, or out of time. The time is
// fixed before the first sending and checked only after a failure, so the write is sent at least
// once.
Result<TxnResponse> EtcdStates::write(const TxnRequest& request, const std::string& doing,
                                      const std::function<Result<std::pair<Found, std::int64_t>>()>& readBack) {
  const auto until = client_->PatienceEnds();
  for (;;) {
    TxnResponse r;
    grpc::Status st = client_->Txn(request, &r);
    if (st.ok()) return r;
    if (!OutcomeUnknown(st) && !Passing(st)) return Fail(Fault(st, doing));
    // A fault that passes but leaves the outcome known, such as RESOURCE_EXHAUSTED, skips the read
    // back and is simply sent again.
    if (OutcomeUnknown(st)) {
      auto found = readBack();
      if (!found) return Fail(found.error());
      if (found->first != Found::NotWritten) {
        // Told as the write's own answer would have told it.
        TxnResponse told;
        // Carries only the verdict and the revision. Callers must cope with an answer without
        // responses, as putValue() and Delete() do.
        told.set_succeeded(found->first == Found::Written);
        told.mutable_header()->set_revision(found->second);
        return told;
      }
    }
    if (std::chrono::steady_clock::now() >= until) return Fail(ErrNoMember);
    std::this_thread::sleep_for(kSendAgainAfter);
  }
}

Result<std::optional<StoredEntry>> EtcdStates::Get(const std::string& state, const std::string& key) {
  if (Error err = jetstream::CheckKey(key)) return Fail(err);
  auto o = open(state);
  if (!o) return Fail(o.error());
  etcdserverpb::RangeRequest request;
  request.set_key((*o)->keys->Entry(key));
  etcdserverpb::RangeResponse response;
  grpc::Status st = client_->Range(request, &response);
  if (!st.ok()) return Fail(Fault(st, doingText(state, "get", key)));
  // No value and a value past its deadline give the same result, an empty optional rather than an
  // error.
  if (response.kvs().empty()) return std::optional<StoredEntry>();
  const mvccpb::KeyValue& value = response.kvs(0);
  {
    // Its lifetime, written in the transaction of the value, as the
    // follower of the lifetimes (or this object's own write) last saw it.
    std::lock_guard lock((*o)->mu);
    auto it = (*o)->deadlines.find(key);
    // The revision must match as well: a deadline noted for revision 40 must not hide the value
    // that replaced it at 43.
    if (it != (*o)->deadlines.end() && it->second.first == value.mod_revision() &&
        it->second.second <= msOf(clock_.Now())) {
      return std::optional<StoredEntry>();
    }
  }
  return std::optional<StoredEntry>(StoredEntry{key, value.value(), static_cast<std::uint64_t>(value.mod_revision())});
}

Result<std::vector<std::string>> EtcdStates::Keys(const std::string& state) {
  auto o = open(state);
  if (!o) return Fail(o.error());
  const StateKeys& keys = *(*o)->keys;
  TxnRequest t;
  // Only the keys are asked for; etcd still sends each one's mod_revision, which overdue() needs.
  // Both ranges are read in one transaction so that values and lifetimes fit together.
  range(t.mutable_success(), keys.Entries, RangeEnd(keys.Entries), true);
  range(t.mutable_success(), keys.Lifetimes, RangeEnd(keys.Lifetimes));
  TxnResponse r;
  grpc::Status st = client_->ReadTxn(t, &r);
  if (!st.ok()) return Fail(Fault(st, doingText(state, "keys", "")));
  // Points into `r`, which must stay unchanged while the map is in use.
  std::map<std::string, const mvccpb::KeyValue*> lifetimes;
  if (r.responses_size() > 1) {
    for (const auto& kv : r.responses(1).response_range().kvs()) {
      lifetimes[kv.key().substr(keys.Lifetimes.size())] = &kv;
    }
  }
  std::vector<std::string> out;
  if (r.responses_size() > 0) {
    for (const auto& kv : r.responses(0).response_range().kvs()) {
      std::string key = kv.key().substr(keys.Entries.size());
      auto l = lifetimes.find(key);
      if (overdue(kv, l == lifetimes.end() ? nullptr : l->second)) continue;
      out.push_back(std::move(key));
    }
  }
  // etcd sorts by key bytewise already, and the prefix is common.
  std::sort(out.begin(), out.end());
  return out;
}

// The one path for create, update and put: `create` demands that the key is absent, `onRevision`
// that it was last written there, and with neither the write is unconditional. Returns the
// cluster's revision of the write.
Result<std::uint64_t> EtcdStates::putValue(const std::string& state, const std::string& key, json::Raw value,
                                           std::optional<std::chrono::seconds> ttl,
                                           std::optional<std::int64_t> onRevision, bool create) {
  if (Error err = jetstream::CheckKey(key)) return Fail(err);
  if (value.size() > kMostValueBytes) return Fail(ErrMaxPayload);
  auto o = open(state);
  if (!o) return Fail(o.error());
  std::shared_ptr<const StateKeys> keys = (*o)->keys;
  const std::string entry = keys->Entry(key), lifetime = keys->Lifetime(key);
  const std::string verb = create ? "create" : onRevision ? "update" : "put";
  const std::string doing = doingText(state, verb, key);
  // A lifetime below a second counts as one.
  if (ttl && *ttl < 1s) ttl = 1s;
  // Only a create comes round again, after expiring an overdue value in its way. The transaction
  // is built anew each time, so the lifetime counts from the latest attempt.
  for (int attempt = 0;; ++attempt) {
    TxnRequest t;
    if (create) compareAbsent(t, entry);
    if (onRevision) compareMod(t, entry, *onRevision);
    put(t.mutable_success(), entry, value);
    if (ttl) {
      put(t.mutable_success(), lifetime, LifetimeText(msOf(clock_.Now() + *ttl)));
    } else {
      // A write without a lifetime takes away the one an earlier write left, in the same
      // transaction.
      remove(t.mutable_success(), lifetime);
    }
    if (create) {
      // Read on refusal in this order: answer 0 is the standing value and answer 1 its lifetime,
      // as the overdue check below expects.
      range(t.mutable_failure(), entry);
      range(t.mutable_failure(), lifetime);
    }
    auto written = write(t, doing, [&]() -> Result<std::pair<Found, std::int64_t>> {
      auto s = readKey(*keys, key, doing);
      if (!s) return Fail(s.error());
      // etcd counts a key's version from 1 at each creation and raises it with every put, so for a
      // create the same bytes at version 2 are not taken as this write.
      if (s->value && s->value->value() == value && (!create || s->value->version() == 1)) {
        return std::pair{Found::Written, s->value->mod_revision()};
      }
      if (onRevision) {
        // An update may be sent again only while the key is still at the revision it was
        // conditional on; after any other write, or a deletion, it could not succeed.
        bool still = s->value && s->value->mod_revision() == *onRevision;
        return std::pair{still ? Found::NotWritten : Found::Refused, std::int64_t{0}};
      }
      if (create) return std::pair{s->value ? Found::Refused : Found::NotWritten, std::int64_t{0}};
      // A plain put has no condition that could refuse it, so it is just sent again.
      return std::pair{Found::NotWritten, std::int64_t{0}};
    });
    if (!written) return Fail(written.error());
    if (written->succeeded()) {
      std::int64_t rev = written->header().revision();
      // Noted here at once, so that Get() and the expiry thread know the deadline without waiting
      // for the follower to see the record.
      if (ttl) {
        mvccpb::KeyValue record;
        record.set_key(lifetime);
        record.set_value(LifetimeText(msOf(clock_.Now() + *ttl)));
        record.set_mod_revision(rev);
        noteLifetime(**o, record);
      }
      return static_cast<std::uint64_t>(rev);
    }
    // An unconditional put has no compare that could fail, so what ends here is an update whose
    // revision is no longer the latest.
    if (!create) return Fail(ErrNotLatest);
    // The key has a value; one past its deadline is expired first, so that
    // watchers see it go before the new one comes.
    const mvccpb::KeyValue* standing = first(*written, 0);
    // A refusal learnt by read back has no responses, so `standing` is null and the key counts as
    // existing. Attempts 0 to 7 may each expire a value; a ninth refusal is final even if the
    // value is overdue.
    if (standing == nullptr || attempt >= 8 || !overdue(*standing, first(*written, 1))) return Fail(ErrKeyExists);
    // Also succeeds when another runtime expired the value first, so the loop can go straight on
    // to create again.
    if (Error err = expire(keys, key, standing->mod_revision())) return Fail(err);
  }
}

Result<std::uint64_t> EtcdStates::Create(const std::string& state, const std::string& key, json::Raw value,
                                         std::optional<std::chrono::seconds> ttl) {
  return putValue(state, key, std::move(value), ttl, std::nullopt, true);
}

Result<std::uint64_t> EtcdStates::Update(const std::string& state, const std::string& key, json::Raw value,
                                         std::uint64_t revision) {
  // etcd takes mod_revision == 0 for a key without a value: such a key has
  // no latest revision to write on.
  if (revision == 0) {
    if (Error err = jetstream::CheckKey(key)) return Fail(err);
    return Fail(ErrNotLatest);
  }
  // No lifetime is passed, so an update also ends the one the entry had: created with 60 s and
  // then updated, it stays until it is deleted.
  return putValue(state, key, std::move(value), std::nullopt, static_cast<std::int64_t>(revision), false);
}

Result<std::uint64_t> EtcdStates::Put(const std::string& state, const std::string& key, json::Raw value,
                                      std::optional<std::chrono::seconds> ttl) {
  return putValue(state, key, std::move(value), ttl, std::nullopt, false);
}

// Gives the revision of the deletion, or an empty optional when an unconditional delete found no
// value. With a revision, an absent or rewritten key is ErrNotLatest.
Result<std::optional<std::uint64_t>> EtcdStates::Delete(const std::string& state, const std::string& key,
                                                        std::optional<std::uint64_t> revision) {
  if (Error err = jetstream::CheckKey(key)) return Fail(err);
  // An absent key has mod_revision 0, so a compare with 0 would hold for it; it is refused before
  // anything is sent.
  if (revision && *revision == 0) return Fail(ErrNotLatest);
  auto o = open(state);
  if (!o) return Fail(o.error());
  std::shared_ptr<const StateKeys> keys = (*o)->keys;
  const std::string entry = keys->Entry(key);
  const std::string doing = doingText(state, "delete", key);
  TxnRequest t;
  if (revision) compareMod(t, entry, static_cast<std::int64_t>(*revision));
  // The lifetime record is left alone on purpose of the watches: they tell a deletion together
  // with its record as "expire", so removing both here would report the wrong change. The record
  // left behind matches no later value's revision.
  remove(t.mutable_success(), entry);
  auto written = write(t, doing, [&]() -> Result<std::pair<Found, std::int64_t>> {
    auto s = readKey(*keys, key, doing);
    if (!s) return Fail(s.error());
    // Gone: deleted by this write or by another; the revision read is the
    // deletion's or later.
    if (!s->value) return std::pair{Found::Written, s->revision};
    if (revision && s->value->mod_revision() != static_cast<std::int64_t>(*revision)) {
      return std::pair{Found::Refused, std::int64_t{0}};
    }
    return std::pair{Found::NotWritten, std::int64_t{0}};
  });
  if (!written) return Fail(written.error());
  if (!written->succeeded()) return Fail(ErrNotLatest);
  // After a read back there are no responses to count, and the value being gone is enough to
  // report the deletion.
  if (written->responses_size() > 0 && written->responses(0).response_delete_range().deleted() == 0) {
    if (revision) return Fail(ErrNotLatest);  // cannot happen: the compare held
    return std::optional<std::uint64_t>();
  }
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(written->header().revision()));
}

// Deletes value and lifetime together, but only if the value is still the one the deadline was
// for. A value queued at revision 40 and rewritten at 43 fails the compare, and the newer one
// stays.
Error EtcdStates::expire(const std::shared_ptr<const StateKeys>& keys, const std::string& key,
                         std::int64_t revision) {
  TxnRequest t;
  compareMod(t, keys->Entry(key), revision);
  remove(t.mutable_success(), keys->Entry(key));
  remove(t.mutable_success(), keys->Lifetime(key));
  const std::string doing = doingText(keys->State, "expire", key);
  auto written = write(t, doing, [&]() -> Result<std::pair<Found, std::int64_t>> {
    auto s = readKey(*keys, key, doing);
    if (!s) return Fail(s.error());
    // Any change since `revision` means this expiry has nothing left to do, so it counts as
    // written whoever made the change.
    bool still = s->value && s->value->mod_revision() == revision;
    return std::pair{still ? Found::NotWritten : Found::Written, s->revision};
  });
  // A refusal means another runtime's expiry or a later write came first.
  if (!written) return written.error();
  return Error();
}

void EtcdStates::ExpireDue() {
  std::vector<Due> now;
  {
    std::lock_guard lock(dueMu_);
    // upper_bound takes in deadlines equal to now, in keeping with overdue().
    auto until = due_.upper_bound(clock_.Now());
    for (auto it = due_.begin(); it != until; ++it) now.push_back(std::move(it->second));
    // Taken out before the lock is released, so the expiry thread and a caller of ExpireDue() do
    // not both work on the same entries.
    due_.erase(due_.begin(), until);
  }
  for (const Due& d : now) {
    if (Error err = expire(d.keys, d.key, d.revision)) {
      std::lock_guard lock(dueMu_);
      // Queued again by the clock's present time, not the old deadline, which would make the
      // thread retry without a pause.
      due_.emplace(clock_.Now() + kExpiryRetry, d);
      dueChanged_.notify_all();
    }
  }
}

// Every wake-up, whether by notice, timeout or for no reason, goes back to the top and looks at
// stopping_, the queue and the clock afresh.
void EtcdStates::runExpiries() {
  std::unique_lock lock(dueMu_);
  while (!stopping_) {
    if (due_.empty()) {
      dueChanged_.wait_for(lock, kMostExpiryNap);
      continue;
    }
    auto wait = due_.begin()->first - clock_.Now();
    if (wait > WallClock::Instant::duration::zero()) {
      // With a deadline 5 s ahead this sleeps at most 1 s at a time, because clock_ may move
      // differently from the time wait_for() measures.
      dueChanged_.wait_for(lock, std::min<std::chrono::nanoseconds>(wait, kMostExpiryNap));
      continue;
    }
    // ExpireDue() takes dueMu_ itself, and the mutex is not recursive; holding it here would
    // deadlock.
    lock.unlock();
    ExpireDue();
    lock.lock();
  }
}

// Tells the standing entries on the calling thread, then calls `accepted`, and only then starts
// the watcher, so no change can overtake the entries it follows. An empty `key` watches the whole
// state.
Result<StateBackend::WatchID> EtcdStates::Watch(const std::string& state, const std::string& key, Observer onChange,
                                                std::function<void()> accepted) {
  if (!key.empty()) {
    if (Error err = jetstream::CheckKey(key)) return Fail(err);
  }
  auto o = open(state);
  if (!o) return Fail(o.error());
  auto w = std::make_shared<WatchState>();
  w->state = state;
  w->key = key;
  w->onChange = std::move(onChange);
  w->keys = (*o)->keys;
  const StateKeys& keys = *w->keys;

  // The state's entries and lifetimes at one revision.
  auto readAll = [this, &keys](std::map<std::string, const mvccpb::KeyValue*>& values,
                               etcdserverpb::RangeResponse& response) -> Result<std::int64_t> {
    etcdserverpb::RangeRequest request;
    request.set_key(keys.Begin);
    request.set_range_end(keys.End);
    grpc::Status st = client_->Range(request, &response);
    if (!st.ok()) return Fail(Fault(st, doingText(keys.State, "watch", "")));
    std::map<std::string, const mvccpb::KeyValue*> lifetimes;
    for (const auto& kv : response.kvs()) {
      if (kv.key().starts_with(keys.Lifetimes)) lifetimes[kv.key().substr(keys.Lifetimes.size())] = &kv;
    }
    for (const auto& kv : response.kvs()) {
      if (!kv.key().starts_with(keys.Entries)) continue;
      std::string k = kv.key().substr(keys.Entries.size());
      auto l = lifetimes.find(k);
      if (!overdue(kv, l == lifetimes.end() ? nullptr : l->second)) values[k] = &kv;
    }
    return response.header().revision();
  };

  std::map<std::string, const mvccpb::KeyValue*> values;
  etcdserverpb::RangeResponse first;
  auto at = readAll(values, first);
  if (!at) return Fail(at.error());
  for (const auto& [k, kv] : values) {
    if (!key.empty() && k != key) continue;
    w->told[k] = kv->mod_revision();
    w->onChange(Change{state, k, "put", kv->value(), static_cast<std::uint64_t>(kv->mod_revision()), true});
  }
  if (accepted) accepted();

  std::weak_ptr<WatchState> weak = w;
  auto onRevision = [weak](std::int64_t revision, const std::vector<const mvccpb::Event*>& events) {
    auto w = weak.lock();
    if (!w) return;
    const StateKeys& keys = *w->keys;
    // Gathered in a pass of its own because the entry's deletion may stand before its lifetime's
    // among the events of one revision.
    std::map<std::string, bool> lifetimeGone;
    for (const mvccpb::Event* e : events) {
      if (e->type() == mvccpb::Event::DELETE && e->kv().key().starts_with(keys.Lifetimes)) {
        lifetimeGone[e->kv().key().substr(keys.Lifetimes.size())] = true;
      }
    }
    for (const mvccpb::Event* e : events) {
      if (!e->kv().key().starts_with(keys.Entries)) continue;
      std::string k = e->kv().key().substr(keys.Entries.size());
      if (!w->key.empty() && k != w->key) continue;
      // A put that also removes the lifetime record comes through here and is told as "put"; the
      // record's deletion matters only for a deleted entry.
      if (e->type() == mvccpb::Event::PUT) {
        w->told[k] = revision;
        w->onChange(Change{w->state, k, "put", e->kv().value(), static_cast<std::uint64_t>(revision), false});
      } else {
        w->told.erase(k);
        w->onChange(
            Change{w->state, k, lifetimeGone.contains(k) ? "expire" : "delete", "", static_cast<std::uint64_t>(revision), false});
      }
    }
  };
  // Example: told a at 5, b at 6 and c at 7, a read at revision 20 finds a at 5, b at 12 and d at
  // 9. It tells put d (9), put b (12), delete c (20), and nothing of a.
  auto reread = [weak, readAll]() -> Result<std::int64_t> {
    auto w = weak.lock();
    if (!w) return 0;
    std::map<std::string, const mvccpb::KeyValue*> values;
    etcdserverpb::RangeResponse response;
    auto at = readAll(values, response);
    if (!at) return Fail(at.error());
    // What is new or changed, in the order it was written, then what went
    // since it was told (when, the read does not say: at its revision), so
    // that revisions only grow and each key's last change comes once.
    std::vector<const mvccpb::KeyValue*> changed;
    for (const auto& [k, kv] : values) {
      if (!w->key.empty() && k != w->key) continue;
      auto t = w->told.find(k);
      if (t == w->told.end() || t->second != kv->mod_revision()) changed.push_back(kv);
    }
    std::sort(changed.begin(), changed.end(),
              [](const auto* a, const auto* b) { return a->mod_revision() < b->mod_revision(); });
    std::vector<std::string> gone;
    // No filter on the key is needed, as `told` only ever takes keys the watch is for. They are
    // collected first because erasing from `told` inside this loop would break the iteration.
    for (const auto& [k, rev] : w->told) {
      if (!values.contains(k)) gone.push_back(k);
    }
    for (const mvccpb::KeyValue* kv : changed) {
      std::string k = kv->key().substr(w->keys->Entries.size());
      w->told[k] = kv->mod_revision();
      w->onChange(Change{w->state, k, "put", kv->value(), static_cast<std::uint64_t>(kv->mod_revision()), false});
    }
    for (const std::string& k : gone) {
      w->told.erase(k);
      w->onChange(Change{w->state, k, "delete", "", static_cast<std::uint64_t>(*at), false});
    }
    return *at;
  };
  // Starts right after the first read: entries read at revision 20 are followed from 21, so no
  // change is lost or told twice.
  w->watcher = RangeWatcher::Start(*client_, keys.Begin, keys.End, *at + 1, onRevision, reread);
  std::lock_guard lock(mu_);
  WatchID id = nextWatch_++;
  watches_[id] = w;
  return id;
}

void EtcdStates::InterruptWatches() {
  std::lock_guard lock(mu_);
  // The watches stay registered. Each has its watcher by now, since Watch() stores it before
  // adding the watch to the map.
  for (auto& [id, w] : watches_) w->watcher->Interrupt();
}

// An unknown or already ended id is ignored. The watch leaves the map under the lock, so of two
// callers only one stops it, and it does so with mu_ released.
void EtcdStates::Unwatch(WatchID id) {
  std::shared_ptr<WatchState> w;
  {
    std::lock_guard lock(mu_);
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    w = std::move(it->second);
    watches_.erase(it);
  }
  w->watcher->Stop();
}

}  // namespace orvel::node::etcd

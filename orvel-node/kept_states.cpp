// Kept states in memory: revisions per state, compare-and-set, lifetimes
// and the hand-over of changes to watchers in order.
#include "orvel-node/kept_states.h"

namespace orvel::node {

const Error ErrKeyExists = Error::New("the key exists");
const Error ErrNotLatest = Error::New("the revision is not the latest");

Result<std::optional<StoredEntry>> KeptStates::Get(const std::string& state, const std::string& key) {
  std::lock_guard lock(mu_);
  expireDueLocked();
  auto s = states_.find(state);
  if (s == states_.end()) return std::nullopt;
  auto e = s->second.entries.find(key);
  if (e == s->second.entries.end()) return std::nullopt;
  return StoredEntry{key, e->second.value, e->second.revision};
}

Result<std::vector<std::string>> KeptStates::Keys(const std::string& state) {
  std::lock_guard lock(mu_);
  expireDueLocked();
  std::vector<std::string> out;
  auto s = states_.find(state);
  if (s == states_.end()) return out;
  for (const auto& [key, entry] : s->second.entries) out.push_back(key);
  return out;
}

Result<std::uint64_t> KeptStates::Create(const std::string& state, const std::string& key, json::Raw value,
                                         std::optional<std::chrono::seconds> ttl) {
  std::lock_guard lock(mu_);
  expireDueLocked();
  // A state comes into being on its first use with its counter at 0, so its first write gets
  // revision 1.
  State& s = states_[state];
  if (s.entries.contains(key)) return Fail(ErrKeyExists);
  return writeLocked(state, key, std::move(value), ttl);
}

Result<std::uint64_t> KeptStates::Update(const std::string& state, const std::string& key, json::Raw value,
                                         std::uint64_t revision) {
  std::lock_guard lock(mu_);
  expireDueLocked();
  State& s = states_[state];
  auto e = s.entries.find(key);
  // A missing key is refused whatever the revision, 0 included, so an update never creates an
  // entry.
  if (e == s.entries.end() || e->second.revision != revision) return Fail(ErrNotLatest);
  // Passing no lifetime means an update also ends the one the entry had: it then stays until
  // deleted or written with a new one.
  return writeLocked(state, key, std::move(value), std::nullopt);
}

Result<std::uint64_t> KeptStates::Put(const std::string& state, const std::string& key, json::Raw value,
                                      std::optional<std::chrono::seconds> ttl) {
  std::lock_guard lock(mu_);
  expireDueLocked();
  return writeLocked(state, key, std::move(value), ttl);
}

Result<std::optional<std::uint64_t>> KeptStates::Delete(const std::string& state, const std::string& key,
                                                        std::optional<std::uint64_t> revision) {
  std::lock_guard lock(mu_);
  expireDueLocked();
  auto s = states_.find(state);
  if (s == states_.end()) {
    if (revision) return Fail(ErrNotLatest);
    return std::optional<std::uint64_t>();
  }
  auto e = s->second.entries.find(key);
  // This check comes before the one for a missing key: a delete on a revision is refused when
  // nothing is there, while one without a revision answers with none and takes no number.
  if (revision && (e == s->second.entries.end() || e->second.revision != *revision)) return Fail(ErrNotLatest);
  if (e == s->second.entries.end()) return std::optional<std::uint64_t>();
  removeLocked(state, e, "delete");
  // removeLocked erased only the entry, not its state, so s still holds; its counter is now the
  // revision the deletion took.
  return std::optional<std::uint64_t>(s->second.counter);
}

void KeptStates::ExpireDue() {
  std::lock_guard lock(mu_);
  expireDueLocked();
}

std::optional<Clock::Instant> KeptStates::NextExpiry() {
  std::lock_guard lock(mu_);
  // Nothing is expired here, so the instant may already have passed; the set sorts by time first,
  // which makes its first element the earliest.
  if (deadlines_.empty()) return std::nullopt;
  return std::get<0>(*deadlines_.begin());
}

void KeptStates::SetDeadlineHook(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  deadlineHook_ = std::move(hook);
}

Result<KeptStates::WatchID> KeptStates::Watch(const std::string& state, const std::string& key, Observer onChange,
                                              std::function<void()> accepted) {
  std::lock_guard lock(mu_);
  expireDueLocked();
  // The current entries, the acceptance and the registration all happen under one hold of the
  // lock, so no change can slip in between, be missed or be told twice. An empty key stands for
  // all keys of the state; a state that does not exist yet goes straight to the acceptance.
  if (auto s = states_.find(state); s != states_.end()) {
    for (const auto& [k, e] : s->second.entries) {
      if (!key.empty() && k != key) continue;
      onChange(Change{state, k, "put", e.value, e.revision, true});
    }
  }
  if (accepted) accepted();
  WatchID id = ++nextWatch_;
  // Registered last, after the current entries went out through onChange, since the move empties
  // it.
  watchers_[id] = Watcher{state, key, std::move(onChange)};
  return id;
}

void KeptStates::Unwatch(WatchID id) {
  // Watchers are called under this same lock, so once this returns the observer is neither running
  // nor called again. An unknown id changes nothing.
  std::lock_guard lock(mu_);
  watchers_.erase(id);
}

void KeptStates::Observe(Observer every) {
  std::lock_guard lock(mu_);
  every_ = std::move(every);
}

std::uint64_t KeptStates::writeLocked(const std::string& state, const std::string& key, json::Raw value,
                                      std::optional<std::chrono::seconds> ttl) {
  State& s = states_[state];
  Entry& e = s.entries[key];
  // Must come before expires is reset, because the old deadline is looked up by its instant. For a
  // new entry it does nothing.
  forgetExpiryLocked(state, key, e);
  e.value = std::move(value);
  // The counter belongs to the state, not the key: after writes of a and b took 1 and 2, the next
  // write of a gets 3.
  e.revision = ++s.counter;
  e.expires.reset();
  if (ttl) {
    e.expires = clock_.Now() + *ttl;
    deadlines_.emplace(*e.expires, state, key);
    // The deadline is already in the set when the hook runs. The hook must not call NextExpiry
    // itself, which takes the lock held here.
    if (deadlineHook_) deadlineHook_();
  }
  tellLocked(Change{state, key, "put", e.value, e.revision, false});
  return e.revision;
}

void KeptStates::removeLocked(const std::string& state, std::map<std::string, Entry>::iterator it, const char* op) {
  State& s = states_[state];
  forgetExpiryLocked(state, it->first, it->second);
  // Copied first, as the erase destroys the key that the iterator points at.
  std::string key = it->first;
  s.entries.erase(it);
  tellLocked(Change{state, std::move(key), op, "", ++s.counter, false});
}

void KeptStates::forgetExpiryLocked(const std::string& state, const std::string& key, const Entry& e) {
  // The set is searched by the whole tuple, so expires must still hold exactly the instant that
  // was inserted.
  if (e.expires) deadlines_.erase({*e.expires, state, key});
}

void KeptStates::expireDueLocked() {
  if (deadlines_.empty()) return;
  const Clock::Instant now = clock_.Now();
  // A deadline counts as due at its very instant: 10s written at T goes at T+10s. Due entries
  // leave earliest first, ties by state and then key, and take their revisions in that order.
  while (!deadlines_.empty() && std::get<0>(*deadlines_.begin()) <= now) {
    // A copy, not a reference: the next line destroys the element, and state and key are needed
    // after it.
    auto [when, state, key] = *deadlines_.begin();
    deadlines_.erase(deadlines_.begin());
    auto& entries = states_[state].entries;
    auto it = entries.find(key);
    if (it == entries.end()) continue;
    it->second.expires.reset();  // already off the deadlines
    removeLocked(state, it, "expire");
  }
}

// Watchers hear a change in the order they were registered, since ids only rise, and the observer
// of all states hears it last.
void KeptStates::tellLocked(const Change& change) {
  for (const auto& [id, w] : watchers_) {
    if (w.state != change.State || (!w.key.empty() && w.key != change.Key)) continue;
    w.onChange(change);
  }
  if (every_) every_(change);
}

}  // namespace orvel::node

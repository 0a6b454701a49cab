// The in-memory Store of the keeper's tests and benchmarks.
#include "modules/orvel-conditions/keeper/memory_store.h"

#include <fmt/format.h>

#include "sdk/wire/codes.h"

namespace orvel::conditions {

namespace {

// Set while a hook runs on this thread, so that the hook's own calls into
// the store go straight through.
thread_local int inHook = 0;

// Builds the one kind of answer given for a lost compare-and-set, whether the key is taken,
// missing or at another revision; the code is the same for all three, and only the text tells them
// apart.
Error conflict(std::string_view state, std::string_view key, std::string_view what) {
  return stdio::MakeRefused(fmt::format("the key {} of {} {}", key, state, what), wire::kCodeChanged);
}

}  // namespace

Error MemoryStore::hooked(Op op, std::string_view state, std::string_view key) {
  // The count belongs to the thread, not to a store: a hook that calls a second MemoryStore passes
  // by that one's hook too, while other threads still run theirs.
  if (inHook > 0) return Error();
  // The copied pointer keeps the hook alive through the call, so SetHook may replace it meanwhile,
  // even from inside the hook itself.
  std::shared_ptr<const Hook> hook;
  {
    std::lock_guard lock(mu_);
    hook = hook_;
  }
  if (!hook || !*hook) return Error();
  ++inHook;
  Error err = (*hook)(op, state, key);
  --inHook;
  return err;
}

// The caller must hold mu_. A state comes into being when a write first names it, even if that
// write is then refused; reads look it up with find and add nothing.
MemoryStore::State& MemoryStore::stateOf(std::string_view name) {
  auto it = states_.find(name);
  if (it == states_.end()) it = states_.emplace(std::string(name), State{}).first;
  return it->second;
}

// Called with mu_ still held from the change itself, so the recorded order is the order of the
// changes.
void MemoryStore::record(Op op, std::string_view state, std::string_view key, std::string_view value,
                         std::uint64_t revision) {
  if (!keepWrites_) return;
  writes_.push_back(Write{op, std::string(state), std::string(key), std::string(value), revision});
}

Result<std::optional<stdio::StateEntry>> MemoryStore::Get(std::string_view state, std::string_view key) {
  // The hook comes before the lock because mu_ is not recursive, and a hook that writes here would
  // otherwise deadlock. What it writes is seen by this read.
  if (Error err = hooked(Op::Get, state, key)) return Fail(err);
  std::lock_guard lock(mu_);
  auto s = states_.find(state);
  // An unknown state reads like a missing key: a success holding no entry, not a failure.
  if (s == states_.end()) return std::optional<stdio::StateEntry>();
  auto e = s->second.entries.find(key);
  if (e == s->second.entries.end()) return std::optional<stdio::StateEntry>();
  return std::optional<stdio::StateEntry>(stdio::StateEntry{std::string(key), e->second.value, e->second.revision});
}

Result<std::vector<std::string>> MemoryStore::Keys(std::string_view state) {
  if (Error err = hooked(Op::Keys, state, "")) return Fail(err);
  std::lock_guard lock(mu_);
  std::vector<std::string> keys;
  auto s = states_.find(state);
  if (s == states_.end()) return keys;
  keys.reserve(s->second.entries.size());
  for (const auto& [key, entry] : s->second.entries) keys.push_back(key);
  return keys;
}

// The shared body of Create and CreateTTL; `op` lets the hook and the record tell which was asked
// for.
Result<std::uint64_t> MemoryStore::create(std::string_view state, std::string_view key, const stdio::JsonText& value,
                                          std::optional<std::chrono::nanoseconds> ttl, Op op) {
  if (Error err = hooked(op, state, key)) return Fail(err);
  std::lock_guard lock(mu_);
  State& s = stateOf(state);
  if (s.entries.contains(key)) return Fail(conflict(state, key, "exists already"));
  // The counter is the state's, not the key's: creating a and b gives 1 and 2, and updating a then
  // gives 3. A refused write returns earlier and uses up no number.
  std::uint64_t revision = ++s.revision;
  s.entries.emplace(std::string(key), Entry{value.text, revision, ttl});
  record(op, state, key, value.text, revision);
  return revision;
}

Result<std::uint64_t> MemoryStore::Create(std::string_view state, std::string_view key, const stdio::JsonText& value) {
  return create(state, key, value, std::nullopt, Op::Create);
}

Error MemoryStore::CreateTTL(std::string_view state, std::string_view key, const stdio::JsonText& value,
                             std::chrono::nanoseconds ttl) {
  auto written = create(state, key, value, ttl, Op::CreateTTL);
  return written ? Error() : written.error();
}

Result<std::uint64_t> MemoryStore::Update(std::string_view state, std::string_view key, const stdio::JsonText& value,
                                          std::uint64_t revision) {
  if (Error err = hooked(Op::Update, state, key)) return Fail(err);
  std::lock_guard lock(mu_);
  State& s = stateOf(state);
  auto e = s.entries.find(key);
  if (e == s.entries.end()) return Fail(conflict(state, key, "has no value"));
  // If a reader got revision 3 and the hook then wrote the key as 4, this refuses with "is at
  // revision 4, not 3" and changes nothing.
  if (e->second.revision != revision) {
    return Fail(conflict(state, key, fmt::format("is at revision {}, not {}", e->second.revision, revision)));
  }
  // The entry's ttl stays as its creation set it.
  e->second.value = value.text;
  e->second.revision = ++s.revision;
  record(Op::Update, state, key, value.text, e->second.revision);
  return e->second.revision;
}

Error MemoryStore::Delete(std::string_view state, std::string_view key, std::optional<std::uint64_t> revision) {
  if (Error err = hooked(Op::Delete, state, key)) return err;
  std::lock_guard lock(mu_);
  State& s = stateOf(state);
  auto e = s.entries.find(key);
  // With no revision given, the delete is unconditional, and a missing key is a success that
  // records nothing.
  if (revision) {
    if (e == s.entries.end()) return conflict(state, key, "has no value");
    if (e->second.revision != *revision) {
      return conflict(state, key, fmt::format("is at revision {}, not {}", e->second.revision, *revision));
    }
  }
  if (e != s.entries.end()) {
    s.entries.erase(e);
    // A delete takes a revision too, so a key created at 1, deleted at 2 and created again gets 3,
    // and a writer still holding 1 is refused.
    record(Op::Delete, state, key, "", ++s.revision);
  }
  return Error();
}

void MemoryStore::SetHook(Hook hook) {
  auto shared = hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr;
  std::lock_guard lock(mu_);
  hook_ = std::move(shared);
}

std::optional<std::string> MemoryStore::Value(std::string_view state, std::string_view key) const {
  std::lock_guard lock(mu_);
  auto s = states_.find(state);
  if (s == states_.end()) return std::nullopt;
  auto e = s->second.entries.find(key);
  if (e == s->second.entries.end()) return std::nullopt;
  // The text comes back as stored, so a value of "null" is still a value; nullopt means there is
  // no entry.
  return e->second.value;
}

std::map<std::string, std::string> MemoryStore::Values(std::string_view state) const {
  std::lock_guard lock(mu_);
  std::map<std::string, std::string> out;
  auto s = states_.find(state);
  if (s == states_.end()) return out;
  for (const auto& [key, entry] : s->second.entries) out.emplace(key, entry.value);
  return out;
}

std::optional<std::chrono::nanoseconds> MemoryStore::TTL(std::string_view state, std::string_view key) const {
  std::lock_guard lock(mu_);
  auto s = states_.find(state);
  if (s == states_.end()) return std::nullopt;
  auto e = s->second.entries.find(key);
  if (e == s->second.entries.end()) return std::nullopt;
  // Also nullopt for a key that exists but was made by plain Create.
  return e->second.ttl;
}

std::vector<MemoryStore::Write> MemoryStore::Writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

void MemoryStore::KeepNoWrites() {
  std::lock_guard lock(mu_);
  keepWrites_ = false;
  writes_.clear();
}

void MemoryStore::Forget(std::string_view state) {
  std::lock_guard lock(mu_);
  // The state's revision counter is kept, so later writes carry on from it; no delete is recorded
  // and no hook runs.
  if (auto s = states_.find(state); s != states_.end()) s->second.entries.clear();
}

}  // namespace orvel::conditions

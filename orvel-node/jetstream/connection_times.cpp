// Counts of a connection's gaps, kept by its callbacks.
#include "orvel-node/jetstream/connection_times.h"

#include <map>

namespace orvel::node::jetstream {

namespace {

// Measures the gaps in a connection from libnats' callbacks. Each ConnectionTimes registers under
// a fresh number, and Follow hands libnats that number as the closure instead of a pointer. A
// callback looks the number up under the registry's lock and then calls Lost or Found, which take
// the object's own lock second. Lost opens a gap; Found closes it and adds its length to the
// total.
struct Registry {
  std::mutex mu;
  std::uint64_t next = 0;
  std::map<std::uint64_t, ConnectionTimes*> live;
};

Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

}  // namespace

ConnectionTimes::ConnectionTimes() : since_(Clock::now()) {
  std::lock_guard lock(registry().mu);
  // Numbers start at 1 and are not given back.
  id_ = ++registry().next;
  registry().live[id_] = this;
}

ConnectionTimes::~ConnectionTimes() {
  // Callbacks hold this lock while they use the object, so destruction waits for one in progress.
  std::lock_guard lock(registry().mu);
  registry().live.erase(id_);
}

void ConnectionTimes::Follow(natsOptions* opts, natsConnectionHandler disconnected, void* closure) {
  // Stored before the callbacks are set, so that onDisconnected finds the owner's handler in
  // place.
  ownerDisconnected_ = disconnected;
  ownerClosure_ = closure;
  void* key = reinterpret_cast<void*>(static_cast<std::uintptr_t>(id_));
  natsOptions_SetDisconnectedCB(opts, &ConnectionTimes::onDisconnected, key);
  natsOptions_SetReconnectedCB(opts, &ConnectionTimes::onReconnected, key);
  // The first connection made in the background counts as found too.
  natsOptions_SetRetryOnFailedConnect(opts, true, &ConnectionTimes::onReconnected, key);
}

void ConnectionTimes::onDisconnected(natsConnection* nc, void* closure) {
  natsConnectionHandler owner = nullptr;
  void* ownerClosure = nullptr;
  {
    std::lock_guard lock(registry().mu);
    auto it = registry().live.find(reinterpret_cast<std::uintptr_t>(closure));
    if (it == registry().live.end()) return;
    it->second->Lost(Clock::now());
    owner = it->second->ownerDisconnected_;
    ownerClosure = it->second->ownerClosure_;
  }
  // Called with the registry unlocked, so the owner's handler may itself create or destroy a
  // ConnectionTimes without a deadlock.
  if (owner != nullptr) owner(nc, ownerClosure);
}

void ConnectionTimes::onReconnected(natsConnection*, void* closure) {
  std::lock_guard lock(registry().mu);
  auto it = registry().live.find(reinterpret_cast<std::uintptr_t>(closure));
  if (it != registry().live.end()) it->second->Found(Clock::now());
}

void ConnectionTimes::Lost(Clock::time_point at) {
  std::lock_guard lock(mu_);
  // A repeated loss keeps the first start: lost at 10s and again at 11s, found at 13s, makes a gap
  // of 3s.
  if (!since_) since_ = at;
}

void ConnectionTimes::Found(Clock::time_point at) {
  std::lock_guard lock(mu_);
  // The first connection only sets everConnected_; those after it count as reconnects.
  if (everConnected_) ++reconnects_;
  everConnected_ = true;
  if (since_) before_ += at - *since_;
  since_.reset();
}

std::uint64_t ConnectionTimes::Reconnects() {
  std::lock_guard lock(mu_);
  return reconnects_;
}

std::chrono::nanoseconds ConnectionTimes::Disconnected() {
  std::lock_guard lock(mu_);
  // The open gap is added to the result but not to before_, so asking repeatedly counts nothing
  // twice.
  return before_ + (since_ ? Clock::now() - *since_ : std::chrono::nanoseconds(0));
}

}  // namespace orvel::node::jetstream

// SettleLanes: per-key order, a bound on keys at once.
#include "modules/orvel-conditions/program/settle_lanes.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

namespace orvel::conditions {

// An inFlight of 0 or less still gets one thread. The threads start in the body, when every member
// that serve() uses has been constructed.
SettleLanes::SettleLanes(int inFlight) {
  const int n = std::max(inFlight, 1);
  threads_.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) threads_.emplace_back([this] { serve(); });
}

SettleLanes::~SettleLanes() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  ready_.notify_all();
  room_.notify_all();
  for (auto& t : threads_) t.join();
}

void SettleLanes::Submit(std::string_view key, std::function<void()> work) {
  {
    std::unique_lock lock(mu_);
    room_.wait(lock, [this] { return queued_ < kMostQueued || stopping_; });
    ++queued_;
    auto it = lanes_.find(key);
    if (it == lanes_.end()) it = lanes_.emplace(std::string(key), Lane{}).first;
    it->second.queued.push_back(std::move(work));
    // A running lane is made ready again by serve(), and a lane with an earlier piece waiting is
    // already in readyKeys_. Returning here keeps a key in readyKeys_ at most once, so two threads
    // never take up one lane.
    if (it->second.running || it->second.queued.size() > 1) return;
    readyKeys_.push_back(it->first);
  }
  ready_.notify_one();
}

void SettleLanes::serve() {
  std::unique_lock lock(mu_);
  for (;;) {
    ready_.wait(lock, [this] { return !readyKeys_.empty() || stopping_; });
    // Stopping waits for every lane to drain: a thread leaves only when
    // nothing is ready, and a running piece readies its lane's next itself.
    if (readyKeys_.empty()) return;
    auto lane = lanes_.find(readyKeys_.front());
    readyKeys_.pop_front();
    std::function<void()> work = std::move(lane->second.queued.front());
    lane->second.queued.pop_front();
    // The old count is compared: only a step from 4096 to 4095 can free a waiting Submit.
    if (queued_-- == kMostQueued) room_.notify_all();
    lane->second.running = true;
    lock.unlock();
    work();
    // Destroys what the work captured while mu_ is not held.
    work = nullptr;
    lock.lock();
    // The iterator outlives the unlocked stretch: map inserts leave it valid, and only the thread
    // running a lane erases it.
    lane->second.running = false;
    if (lane->second.queued.empty()) {
      lanes_.erase(lane);
    } else {
      // Goes to the back, so a key with much work takes turns with the others.
      readyKeys_.push_back(lane->first);
      ready_.notify_one();
    }
  }
}

int SettlesInFlight(const char* setting) {
  if (setting == nullptr) return kDefaultSettlesInFlight;
  const char* end = setting + std::strlen(setting);
  int n = 0;
  auto [at, ec] = std::from_chars(setting, end, n);
  // "8 " stops before the end, and an empty or overflowing text sets ec.
  if (ec != std::errc() || at != end || n < 0 || n > kMostSettlesInFlight) return kDefaultSettlesInFlight;
  return n;
}

}  // namespace orvel::conditions

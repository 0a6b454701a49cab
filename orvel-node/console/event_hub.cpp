/*
 * Numbers events from 1 as they enter a bounded ring and copies out to each caller those past its
 * cursor, so one reader never takes events from another. Publish and Close change the state under
 * mu_ and notify after releasing it, which wakes the callers waiting in Next.
 */
#include "orvel-node/console/event_hub.h"

namespace orvel::console {

// A keep of 0 becomes 1, so the newest event is held in any case.
EventHub::EventHub(std::string module, std::size_t keep)
    : module_(std::move(module)), prefix_("orvel.seat." + module_ + ".event."), keep_(keep == 0 ? 1 : keep) {}

void EventHub::Publish(std::string_view module, std::string_view subject, std::string_view body) {
  if (module != module_ || !subject.starts_with(prefix_) || subject.size() == prefix_.size()) return;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    ring_.push_back(SeatEvent{++newest_, std::string(subject.substr(prefix_.size())), std::string(body)});
    while (ring_.size() > keep_) ring_.pop_front();
  }
  cv_.notify_all();
}

std::uint64_t EventHub::Newest() {
  std::lock_guard lock(mu_);
  return newest_;
}

EventHub::Batch EventHub::Next(std::uint64_t after, std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, wait, [&] { return closed_ || newest_ > after; });
  Batch batch;
  batch.closed = closed_;
  batch.newest = newest_;
  // Reached on a timeout, or on a close with nothing new to send.
  if (newest_ <= after) return batch;
  std::uint64_t oldest = ring_.empty() ? newest_ + 1 : ring_.front().id;
  // Ids in the ring are consecutive. With 4 as the oldest, cursor 1 has lost 2 and 3, while cursor
  // 3 has lost nothing.
  if (after + 1 < oldest) {
    batch.lagged = true;
    return batch;
  }
  for (const auto& e : ring_) {
    if (e.id > after) batch.events.push_back(e);
  }
  return batch;
}

void EventHub::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

}  // namespace orvel::console

// The schedule of owed items: each one's wait and due instant.
#include "modules/orvel-conditions/keeper/retries.h"

#include <algorithm>

namespace orvel::conditions {

health::Nanos Retries::Failed(std::string_view item, std::string_view why, health::Instant now,
                              const Backoff& backoff) {
  auto it = items_.find(item);
  if (it == items_.end()) it = items_.emplace(std::string(item), Item{}).first;
  Item& owed = it->second;
  // A wait of nothing would try again at once, forever.
  const health::Nanos first = backoff.First > health::Nanos::zero() ? backoff.First : Backoff{}.First;
  // A Most below First is raised to First, so the cap never cuts the first wait short.
  const health::Nanos most = std::max(backoff.Most, first);
  // A wait of zero marks an entry just made above. With Backoff's defaults the waits run 500ms,
  // 1s, 2s, 4s and then stay at 4s.
  owed.wait = owed.wait <= health::Nanos::zero() ? first : std::min(owed.wait * 2, most);
  owed.due = now + owed.wait;
  owed.why = std::string(why);
  return owed.wait;
}

// Erasing the entry also forgets its wait, so a later failure of the item starts again from the
// first one.
void Retries::Done(std::string_view item) {
  if (auto it = items_.find(item); it != items_.end()) items_.erase(it);
}

std::string Retries::LastWhy(std::string_view item) const {
  auto it = items_.find(item);
  return it != items_.end() ? it->second.why : std::string();
}

std::vector<std::string> Retries::Due(health::Instant now) const {
  std::vector<std::string> due;
  for (const auto& [item, owed] : items_) {
    // An item due exactly at `now` counts, so a caller that wakes at the instant Next gave finds
    // it here.
    if (owed.due <= now) due.push_back(item);
  }
  return due;
}

std::vector<std::string> Retries::Items() const {
  std::vector<std::string> out;
  out.reserve(items_.size());
  for (const auto& [item, owed] : items_) out.push_back(item);
  return out;
}

// The map is ordered by item and not by due time, so the earliest instant takes a pass over all of
// them.
std::optional<health::Instant> Retries::Next() const {
  std::optional<health::Instant> next;
  for (const auto& [item, owed] : items_) {
    if (!next || owed.due < *next) next = owed.due;
  }
  return next;
}

}  // namespace orvel::conditions

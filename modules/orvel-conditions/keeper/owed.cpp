// What refused writes left owed: the settles tried again after their
// back-off, the history entries written again, and the wait for the next.
#include <algorithm>

#include <fmt/format.h>

#include "modules/orvel-conditions/keeper/keeper.h"
#include "sdk/health/json_form.h"

namespace orvel::conditions {

void Keeper::settled(std::string_view key, const Error& err) {
  std::lock_guard lock(mu_);
  init();
  // A settle can succeed and still leave a hold record to remove.
  if (!err && !unremoved_.contains(key)) {
    owedSettles_.Done(key);
    return;
  }
  owedSettles_.Failed(key, err ? err.text() : std::string_view(), clock(), Again);
  owedMore_.notify_all();
}

std::optional<Instant> Keeper::RetryDue() {
  std::vector<std::string> keys;
  std::vector<std::pair<std::string, health::Event>> entries;
  {
    std::lock_guard lock(mu_);
    init();
    const Instant now = clock();
    keys = owedSettles_.Due(now);
    for (const std::string& historyKey : owedHistory_.Due(now)) {
      if (auto it = unkept_.find(historyKey); it != unkept_.end()) {
        entries.emplace_back(historyKey, it->second);
      } else {
        owedHistory_.Done(historyKey);
      }
    }
  }

  for (const std::string& key : keys) {
    std::string before;
    {
      std::lock_guard lock(mu_);
      before = owedSettles_.LastWhy(key);
    }
    // A failure is written once, not at every try.
    if (Error err = Settle(key); err && err.text() != before) {
      logLine("the settle of {} is tried again until it succeeds: {}", key, err.text());
    }
  }

  for (const auto& [historyKey, event] : entries) {
    auto kept = Store->Create(kHistoryState, historyKey, stdio::JsonText{health::EncodeEvent(event)});
    std::lock_guard lock(mu_);
    // A key taken is the entry kept by an earlier try whose answer was lost.
    if (kept || is(kept.error(), ErrChanged)) {
      owedHistory_.Done(historyKey);
      if (auto it = unkept_.find(historyKey); it != unkept_.end()) unkept_.erase(it);
      continue;
    }
    const std::string before = owedHistory_.LastWhy(historyKey);
    owedHistory_.Failed(historyKey, kept.error().text(), clock(), Again);
    if (kept.error().text() != before) {
      logLine("the {} of {} could not be kept in history: {}", event.Change, event.Condition.Key,
              kept.error().text());
    }
  }

  std::lock_guard lock(mu_);
  auto settles = owedSettles_.Next();
  auto history = owedHistory_.Next();
  if (settles && history) return std::min(*settles, *history);
  return settles ? settles : history;
}

void Keeper::AwaitRetry(Nanos most) {
  const auto until = std::chrono::steady_clock::now() + most;
  std::unique_lock lock(mu_);
  init();
  for (;;) {
    Nanos wait = std::chrono::duration_cast<Nanos>(until - std::chrono::steady_clock::now());
    if (wait <= Nanos::zero()) return;
    auto settles = owedSettles_.Next();
    auto history = owedHistory_.Next();
    std::optional<Instant> next = settles && history ? std::min(*settles, *history) : settles ? settles : history;
    if (next) {
      const Nanos left = *next - clock();
      if (left <= Nanos::zero()) return;
      wait = std::min(wait, left);
    }
    owedMore_.wait_for(lock, wait);
  }
}

std::vector<std::string> Keeper::Owed() {
  std::lock_guard lock(mu_);
  init();
  return owedSettles_.Items();
}

}  // namespace orvel::conditions

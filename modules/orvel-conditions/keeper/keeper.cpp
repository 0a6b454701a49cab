// The keeper's record: its preparation on first use, its clock, bound and
// diagnostic fallbacks, the history key, blindness and the inputs view.
#include "modules/orvel-conditions/keeper/keeper.h"

#include <random>

#include <fmt/format.h>

#include "sdk/base/instant.h"

namespace orvel::conditions {

std::string HistoryKey(Instant at, std::uint64_t seq) {
  return fmt::format("{:020d}-{:06d}", at.time_since_epoch().count(), seq);
}

void Keeper::init() {
  if (ready_) return;
  ready_ = true;
  placement_ = delivery::NewPlacementKeys();
  std::random_device random;
  token_ = fmt::format("{:08x}{:08x}", random(), random());
  // The clock and diagnostic fallbacks are applied where Now and Logf are
  // used (clock(), logLine()) rather than written into the public links here:
  // other threads read those links without the lock.
}

Instant Keeper::clock() const {
  if (Now) return Now();
  return SystemNow();
}

Nanos Keeper::bound() const { return Bound > Nanos::zero() ? Bound : kDefaultBound; }

void Keeper::Blind(std::string_view observer, std::string_view why) {
  std::lock_guard lock(mu_);
  init();
  if (why.empty()) {
    if (auto it = blind_.find(observer); it != blind_.end()) blind_.erase(it);
  } else {
    blind_.insert_or_assign(std::string(observer), std::string(why));
  }
}

Keeper::InputCounts Keeper::Counts() {
  std::lock_guard lock(mu_);
  init();
  InputCounts out;
  out.findings.reserve(findings_.size());
  for (const auto& [observer, keys] : findings_) out.findings.emplace_back(observer, keys.size());
  out.blind.assign(blind_.begin(), blind_.end());
  out.attempts = attempts_.size();
  out.wants = wants_.size();
  out.haves = haves_.size();
  return out;
}

json::Value Keeper::Inputs() {
  InputCounts in = Counts();
  json::Value counted = json::Value::object();
  for (const auto& [observer, n] : in.findings) counted[observer] = n;
  json::Value blinded = json::Value::object();
  for (const auto& [observer, why] : in.blind) blinded[observer] = why;
  return json::Value{{"findings", std::move(counted)},
                     {"blind", std::move(blinded)},
                     {"attempts", in.attempts},
                     {"wants", in.wants},
                     {"haves", in.haves}};
}

std::optional<Home> Keeper::HomeOf(std::string_view kind) const {
  const HomeTable& table = Homes ? *Homes : BuiltInHomes();
  if (auto it = table.find(kind); it != table.end()) return it->second;
  return std::nullopt;
}

}  // namespace orvel::conditions

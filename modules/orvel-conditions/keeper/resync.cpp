// Resync and the end of carried kinds: the two operations that act on
// every open condition at once, the first settling every key the keeper
// knows again, the second clearing conditions of kinds no observer will
// ever withdraw.
#include <set>

#include <fmt/format.h>

#include "modules/orvel-conditions/keeper/keeper.h"
#include "sdk/base/join.h"
#include "sdk/health/json_form.h"
#include "sdk/json/raw.h"

namespace orvel::conditions {

namespace {

constexpr std::string_view kCarriedWhy =
    "its kind ended with the controller, which was unassigned (issue 1126): no finding raises it again";

}  // namespace

Counted Keeper::Resync() {
  auto open = Open();
  if (!open) return Counted{0, open.error()};
  std::set<std::string> keys;
  for (const health::Condition& c : *open) keys.insert(c.Key);
  {
    std::lock_guard lock(mu_);
    init();
    for (const auto& [observer, mine] : findings_) {
      // A blind observer's findings may be stale; its open conditions are
      // still settled above.
      auto b = blind_.find(observer);
      if (b != blind_.end() && !b->second.empty()) continue;
      for (const auto& [key, finding] : mine) keys.insert(key);
    }
  }
  const std::size_t count = keys.size();
  return Counted{count, settleAll(std::vector<std::string>(keys.begin(), keys.end()))};
}

Counted Keeper::EndCarried() {
  auto open = Open();
  if (!open) return Counted{0, open.error()};
  Counted out;
  std::vector<Error> failures;
  for (const health::Condition& c : *open) {
    auto home = HomeOf(c.Kind);
    if (!home || !home->Carried) continue;
    std::map<std::string, std::int64_t> mine;
    {
      std::lock_guard lock(mu_);
      init();
      if (wanted(c.Key)) continue;
      mine = seenOf(c.Key);
    }
    // The shared record before the condition, as a settle reads them.
    auto shared = readShared(c.Key);
    if (!shared) {
      failures.push_back(Error::Wrap(c.Key, shared.error()));
      continue;
    }
    auto got = Store->Get(kConditionsState, c.Key);
    if (!got || !got->has_value() || json::TrimBlanks((*got)->Value) == "null") continue;
    auto was = health::DecodeCondition((*got)->Value);
    if (!was) continue;
    if (Error err = clear(c.Key, (*got)->Revision, clock(), kCarriedWhy, *was, *shared, mine)) {
      settled(c.Key, err);
      failures.push_back(Error::Wrap(c.Key, err));
    } else {
      ++out.count;
    }
  }
  out.err = JoinFailures(std::move(failures));
  return out;
}

}  // namespace orvel::conditions

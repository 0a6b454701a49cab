// The healers' attempts: each one kept by its key in the healers' state and
// shown on the condition it names, where it may escalate the condition to
// the operator.
#include <fmt/format.h>

#include "modules/orvel-conditions/keeper/keeper.h"
#include "sdk/health/json_form.h"

namespace orvel::conditions {

Error Keeper::OnAttempt(std::string_view key, std::string_view value, bool deleted) {
  std::string settle;
  {
    std::unique_lock lock(mu_);
    init();
    auto current = attempts_.find(key);
    if (deleted) {
      if (current != attempts_.end()) {
        settle = current->second.Condition;
        attempts_.erase(current);
      }
    } else {
      auto attempt = health::DecodeAttempt(value);
      Error unreadable;
      if (!attempt) {
        unreadable = attempt.error();
      } else if (attempt->Condition.empty()) {
        unreadable = Error::New("it names no condition");
      }
      if (unreadable) {
        lock.unlock();
        logLine("the healers' attempt {} is not readable, so it is left out: {}", key, unreadable.text());
        return Error();
      }
      settle = attempt->Condition;
      attempts_.insert_or_assign(std::string(key), std::move(*attempt));
    }
  }
  if (settle.empty()) return Error();
  return Settle(settle);
}

}  // namespace orvel::conditions

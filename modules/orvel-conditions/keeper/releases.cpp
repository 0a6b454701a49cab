// Delivery releases: the assigner's wants and the nodes' haves, which tell
// where each delivery stands, and the release of a delivery's holds once it
// ended, failed or passed its bound.
#include <algorithm>

#include <fmt/format.h>

#include "modules/orvel-conditions/keeper/keeper.h"
#include "sdk/base/join.h"
#include "sdk/gofmt/gofmt.h"

namespace orvel::conditions {

namespace {

std::string endedNote(std::string_view fp, std::string_view module, std::string_view node) {
  return fmt::format("It happened during the delivery of version {} of {} on {}.", ShortFingerprint(fp), module, node);
}

std::string failedNote(std::string_view fp, std::string_view module, std::string_view node) {
  return fmt::format("It happened as the delivery of version {} of {} on {} failed.", ShortFingerprint(fp), module,
                     node);
}

std::string passedNote(std::string_view fp, std::string_view node, Nanos bound) {
  return fmt::format("Its delivery of version {} on {} did not end within {}.", ShortFingerprint(fp), node,
                     gofmt::Duration(bound));
}

}  // namespace

Error Keeper::OnWant(std::string_view key, std::string_view value, bool deleted) {
  auto parsed = delivery::ParseWantKey(key);
  if (!parsed) return Error();
  {
    std::lock_guard lock(mu_);
    init();
    const std::string deliveryKey = BoundKey(parsed->node, parsed->module);
    if (deleted) {
      if (auto it = wants_.find(deliveryKey); it != wants_.end()) wants_.erase(it);
    } else if (auto want = delivery::DecodeWant(value); !want) {
      logLine("the want {} is not readable: {}", key, want.error().text());
    } else {
      wants_.insert_or_assign(deliveryKey, std::move(*want));
    }
    if (awaitingWants_) return Error();  // judged by WantsRead
  }
  return judge(parsed->node, parsed->module, "");
}

Error Keeper::OnHave(std::string_view key, std::string_view value, bool deleted) {
  auto parsed = delivery::ParseHaveKey(key);
  if (!parsed || parsed->isNode) return Error();
  {
    std::lock_guard lock(mu_);
    init();
    const std::string deliveryKey = BoundKey(parsed->node, parsed->module);
    if (deleted) {
      if (auto it = haves_.find(deliveryKey); it != haves_.end()) haves_.erase(it);
    } else if (auto have = delivery::DecodeHave(value); !have) {
      logLine("the have {} is not readable: {}", key, have.error().text());
    } else {
      haves_.insert_or_assign(deliveryKey, std::move(*have));
    }
    // A have read before its want would show any delivery at rest and
    // release a hold whose delivery still moves.
    if (awaitingWants_) return Error();  // judged by WantsRead
  }
  return judge(parsed->node, parsed->module, "");
}

Error Keeper::judge(std::string_view node, std::string_view module, std::string note) {
  std::vector<std::string> keys;
  {
    std::lock_guard lock(mu_);
    init();
    auto [m, want] = motion(node, module);
    for (const auto& [key, hold] : held_) {
      if (hold.Node == node && hold.Module == module) keys.push_back(key);
    }
    if (note.empty()) {
      if (m.Delivering && !m.Failed) return Error();
      note = m.Failed ? failedNote(want.FP, module, node) : endedNote(want.FP, module, node);
      if (auto it = passed_.find(BoundKey(node, module)); it != passed_.end()) passed_.erase(it);
    }
    for (const std::string& key : keys) outOfHold_.insert_or_assign(key, note);
  }

  // held is ordered by key, so keys already are in bytewise order.
  std::vector<Error> failures;
  for (const std::string& key : keys) {
    dropHeld(key, "");
    if (Error err = Settle(key)) failures.push_back(err);
    std::lock_guard lock(mu_);
    if (auto it = outOfHold_.find(key); it != outOfHold_.end()) outOfHold_.erase(it);
  }
  return JoinFailures(std::move(failures));
}

Error Keeper::WantsRead() {
  std::vector<std::pair<std::string, std::string>> deliveries;
  {
    std::lock_guard lock(mu_);
    init();
    awaitingWants_ = false;
    for (const auto& [key, hold] : held_) {
      std::pair<std::string, std::string> d{hold.Node, hold.Module};
      if (std::find(deliveries.begin(), deliveries.end(), d) == deliveries.end()) deliveries.push_back(std::move(d));
    }
  }
  std::vector<Error> failures;
  for (const auto& [node, module] : deliveries) {
    if (Error err = judge(node, module, "")) failures.push_back(err);
  }
  return JoinFailures(std::move(failures));
}

Error Keeper::BoundPassed(std::string_view deliveryKey) {
  auto [node, module] = SplitNodeModule(deliveryKey);
  std::string fp;
  {
    std::lock_guard lock(mu_);
    init();
    auto hold = std::find_if(held_.begin(), held_.end(), [&](const auto& entry) {
      return entry.second.Node == node && entry.second.Module == module;
    });
    if (hold == held_.end()) return Error();
    // Before the wants are read after a restart, the version the delivery
    // was held for is the one that ran out of time.
    auto want = wants_.find(BoundKey(node, module));
    fp = want != wants_.end() ? want->second.FP : hold->second.Version;
    passed_.insert_or_assign(BoundKey(node, module), fp);
  }
  return judge(node, module, passedNote(fp, node, bound()));
}

}  // namespace orvel::conditions

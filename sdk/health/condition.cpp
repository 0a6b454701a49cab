// Ordering, show texts, event names, resolvers and the derived members of
// conditions and attempts.
#include "sdk/health/condition.h"

#include <algorithm>

namespace orvel::health {

// A zero First counts as unset, and one equal to or later than Raised is passed over, so the
// result is at most Raised. Raised at 10:00 with First at 09:59:59.5 gives First.
Instant Condition::Began() const {
  if (First != Instant{} && First < Raised) return First;
  return Raised;
}

bool Condition::Escalated() const { return Resolver == kResolverOperator && !Tried.empty(); }

health::Tried Attempt::Tried() const {
  health::Tried t;
  t.At = Begun;
  t.What = Act;
  // The colon goes in only with words after it: "failed" and "it crashed again" give "failed: it
  // crashed again", while an empty Said gives plain "failed".
  t.Outcome = Said.empty() ? Outcome : Outcome + ": " + Said;
  t.By = "healer " + Healer;
  return t;
}

void Order(std::vector<Condition>& conditions) {
  std::stable_sort(conditions.begin(), conditions.end(), [](const Condition& a, const Condition& b) {
    if (a.Severity != b.Severity) return a.Severity == kUrgent;
    if (a.Raised == b.Raised) return a.Key < b.Key;
    return a.Raised < b.Raised;
  });
}

std::string ShowKeeper(std::string_view key) {
  std::string show = "orvel-conditions.conditions key=";
  show += key;
  return show;
}

std::string_view EventFor(std::string_view change) {
  // The match is exact, so "Raised" with a capital gives kEventChanged.
  if (change == kChangeRaised || change == kChangeReopened) return kEventRaised;
  if (change == kChangeCleared) return kEventCleared;
  return kEventChanged;
}

std::string ResolverHealer(std::string_view name) {
  std::string resolver = "healer:";
  resolver += name;
  return resolver;
}

}  // namespace orvel::health

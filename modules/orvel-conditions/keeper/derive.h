// The plain rules of condition derivation: whether a tried entry is listed
// already, which transitions lie between two conditions, and when two
// action lists or two conditions are the same. The keeper's own steps
// (derive, fromFinding, overlay) are in keeper.h.
//
// Pure functions, safe from any thread.
#pragma once

#include <vector>

#include "sdk/health/records.h"

namespace orvel::conditions {

// Whether `list` holds an entry with the same instant, by and what as
// `entry`; the outcome is not compared, so an attempt whose outcome is
// rewritten keeps the entry it first made.
bool ContainsTried(const std::vector<health::Tried>& list, const health::Tried& entry);

// The transitions from `was` to `next`, in order, with only their change,
// was and why filled. A condition that did not exist has one: "reopened"
// when next's count is 2 or more, else "raised". One that existed has, in
// this order: "severity" (was: the old severity), "resolver" (was: the old
// resolver), "silenced" (why: the new silence's) or "silence-ended", and
// "words" (was: the old needs) when the needs or the actions differ.
std::vector<health::Event> Transitions(bool exists, const health::Condition& was, const health::Condition& next);

// Whether two action lists have the same JSON, byte for byte; two empty
// lists are the same.
bool SameActions(const std::vector<health::Action>& a, const std::vector<health::Action>& b);

// Whether two conditions have the same JSON, byte for byte.
bool SameBody(const health::Condition& a, const health::Condition& b);

}  // namespace orvel::conditions

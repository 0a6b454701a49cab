// The small rules every module applies to conditions: the order in which
// they are listed, the show text that points at one whole, the event name of
// a change and the resolver text of a healer. (The members Began and
// Escalated of Condition and Event, and Tried of Attempt, are defined with
// these.)
//
// Pure functions, safe from any thread; Order changes only the list given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sdk/health/records.h"

namespace orvel::health {

// Sorts conditions in place, stably: urgent before any other severity (two
// different severities neither of which is urgent keep their order), then
// the earlier raised first, and among those raised at the same instant the
// bytewise smaller key first.
void Order(std::vector<Condition>& conditions);

// How to read one condition whole:
// "orvel-conditions.conditions key=" followed by the key.
std::string ShowKeeper(std::string_view key);

// The event name of a change word: "raised" and "reopened" give
// "condition-raised", "cleared" gives "condition-cleared", any other word
// "condition-changed".
std::string_view EventFor(std::string_view change);

// The resolver of a condition while the healer `name` acts on it:
// "healer:" followed by the name.
std::string ResolverHealer(std::string_view name);

}  // namespace orvel::health

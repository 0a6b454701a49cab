// The keeper's six tools: the conditions list (or one condition whole, or
// the transitions of the last days), silencing, resync, history, holds and
// inputs. Tool calls run on tasks of their own; each reads kept states
// through the keeper's Store and acts only through the keeper's own
// operations, so any number may run at once.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "modules/orvel-conditions/keeper/keeper.h"
#include "sdk/base/error.h"
#include "sdk/health/records.h"
#include "sdk/stdio/session.h"

namespace orvel::conditions {

// The fixed note of the conditions list.
extern const char kConditionsNote[];

// The six tools in their order, running against `keeper`.
std::vector<stdio::Tool> Tools(Keeper& keeper);

// The conditions tool: history since some days, one key whole, or the
// filtered list with brief forms.
Result<stdio::ToolAnswer> ConditionsVerb(Keeper& keeper, const json::Value& arguments);

// Whether a condition concerns `machine`: its subject's machine, its also
// list, or one dot-separated part of its key.
bool Concerns(std::string_view machine, const health::Condition& condition);

// The answer of "conditions_inputs", written straight from the counts: the
// same text the writer gives for Keeper::Inputs().
std::string InputsText(const Keeper::InputCounts& in);

// The history events at or after `since` (of `key` alone when not empty),
// in the order of their keys, oldest first.
Result<std::vector<health::Event>> HistorySince(Keeper& keeper, std::string_view key, health::Instant since);

// The newest `limit` events (all when limit is not less than their number),
// newest first.
Result<std::vector<health::Event>> History(Keeper& keeper, std::string_view key, std::int64_t limit);

}  // namespace orvel::conditions

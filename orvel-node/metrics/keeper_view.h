// What the runtime shows of the conditions keeper it runs: the transitions
// the keeper tells on its seat, by change (RuntimeMetrics::Transition, from
// the runtime's view of its seat publications), and the open conditions by
// severity, read from the keeper's own tool at each scrape, so that they
// are the orvel's whole (every keeper of every node settles into the same
// state) rather than what this node's keeper alone told.
//
// Thread safety: plain functions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "orvel-node/metrics/runtime_metrics.h"
#include "sdk/base/error.h"

namespace orvel::node::metrics {

// The keeper's tool the open conditions are read from.
inline constexpr char kConditionsTool[] = "orvel-conditions.conditions";

// One seat publication of `module`: a keeper's event ("orvel.seat.<module>.
// event.<name>" with an event record) counts one transition of its change.
void CountTransition(RuntimeMetrics& metrics, std::string_view module, std::string_view subject,
                     std::string_view body);

// The open conditions of the tool's answer, by severity ("urgent" and
// "warning" always there).
Result<std::map<std::string, std::int64_t>> OpenBySeverity(std::string_view answer);

}  // namespace orvel::node::metrics

// The keeper's transitions and open conditions, as the runtime sees them.
#include "orvel-node/metrics/keeper_view.h"

#include "sdk/json/value.h"

namespace orvel::node::metrics {

void CountTransition(RuntimeMetrics& metrics, std::string_view module, std::string_view subject,
                     std::string_view body) {
  const std::string prefix = "orvel.seat." + std::string(module) + ".event.";
  if (!subject.starts_with(prefix)) return;
  auto event = json::Parse(body);
  if (!event || !event->is_object()) return;
  auto change = event->find("change");
  if (change == event->end() || !change->is_string()) return;
  metrics.Transition(change->get<std::string>());
}

Result<std::map<std::string, std::int64_t>> OpenBySeverity(std::string_view answer) {
  auto value = json::Parse(answer);
  if (!value) return Fail(value.error());
  std::map<std::string, std::int64_t> out{{"urgent", 0}, {"warning", 0}};
  auto list = value->is_object() ? value->find("conditions") : value->end();
  if (!value->is_object() || list == value->end() || !list->is_array()) {
    return Fail(Error::New("the keeper's conditions came without their list"));
  }
  for (const auto& c : *list) {
    auto severity = c.is_object() ? c.find("severity") : c.end();
    if (!c.is_object() || severity == c.end() || !severity->is_string()) continue;
    // Only the two severities a finding may carry: anything else would be
    // a label of the keeper's making.
    auto it = out.find(severity->get<std::string>());
    if (it != out.end()) ++it->second;
  }
  return out;
}

}  // namespace orvel::node::metrics

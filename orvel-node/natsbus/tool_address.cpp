#include "orvel-node/natsbus/tool_address.h"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

namespace orvel::node::natsbus {

namespace {

constexpr std::string_view kKeeper = "orvel-conditions";

// The keeper's tools by the bare names an operator may use. The runtime
// serving an ask finds each under its name or under the module's name, "."
// and the name.
constexpr std::array<std::string_view, 8> kKeeperTools = {
    "conditions",        "silence",           "resync", "conditions_history", "conditions_held", "conditions_inputs",
    "orvel_conditions_first_views", "orvel_conditions_first_view_again"};

}  // namespace

Result<calladdress::Address> ToolAddress(std::string_view text) {
  std::string_view target = text.substr(0, text.find('@'));
  if (target.find('.') != std::string_view::npos || target.starts_with("seat:")) return calladdress::Parse(text);
  if (std::find(kKeeperTools.begin(), kKeeperTools.end(), target) == kKeeperTools.end()) {
    std::string names;
    for (auto t : kKeeperTools) names += (names.empty() ? "" : ", ") + std::string(t);
    return Fail(Error::New(fmt::format("{} names no module: ask MODULE.{} (the keeper's own tools go by their "
                                       "names alone: {})",
                                       text, text, names)));
  }
  return calladdress::Parse(std::string(kKeeper) + "." + std::string(text));
}

}  // namespace orvel::node::natsbus

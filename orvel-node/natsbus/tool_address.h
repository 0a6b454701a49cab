// ToolAddress: the tool an operator names to orvel-call. A full call
// address (MODULE.TOOL[@NODE]) is taken as it parses. A bare name (no ".")
// is one of the keeper's own tools or nothing: "conditions_history",
// "conditions_held", "conditions_inputs", "orvel_conditions_first_views" and
// "orvel_conditions_first_view_again" by their names, and
// "orvel-conditions.conditions", ".silence" and ".resync" by their last
// word, each optionally with "@" and a node, go to the module
// orvel-conditions. Any other bare name is refused with the full address
// it would need.
//
// A pure function, safe from any thread.
#pragma once

#include <string_view>

#include "sdk/base/error.h"
#include "sdk/calladdress/calladdress.h"

namespace orvel::node::natsbus {

Result<calladdress::Address> ToolAddress(std::string_view text);

}  // namespace orvel::node::natsbus

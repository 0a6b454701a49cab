// AnswerText: a tool's answer as an operator reads it. The keeper's answers
// become tables, one row each, columns aligned: the conditions list (urgent
// first, under a count line: "N open", or "K shown of N open" when the
// arguments filtered it), the history (of conditions_history, newest first,
// or of the conditions tool with history, oldest first), the holds of
// conditions_held with the deliveries' bounds, and the first views of
// either first-view tool. Any other JSON is indented by two spaces; a text
// that is not JSON comes as it came. Control characters inside a cell are
// printed as spaces, so that no text of a finding can steer the terminal.
//
// A pure function, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "sdk/json/value.h"

namespace orvel::node::natsbus {

// What was asked: the tool as the address named it (with or without its
// module's name) and the arguments object.
struct Asked {
  std::string tool;
  json::Value arguments = json::Value::object();
};

std::string AnswerText(std::string_view answer, const Asked& asked = {});

}  // namespace orvel::node::natsbus

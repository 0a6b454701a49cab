// AnswerText: a tool's answer as an operator reads it: the conditions of
// "orvel-conditions.conditions" as one line each, urgent first; any other
// JSON indented by two spaces; a text that is not JSON as it came.
//
// A pure function, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvel::node::natsbus {

std::string AnswerText(std::string_view answer);

}  // namespace orvel::node::natsbus

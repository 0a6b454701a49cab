// Caller proof inside the session: the bus user the runtime proved for a
// tool call, read from the call's "_meta", and the running of a tool with
// the call value that carries it (session.h's Call). The proof is what the
// runtime said for that one call; it is never looked up again. Every
// function here is safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sdk/base/error.h"
#include "sdk/stdio/session.h"

namespace orvel::stdio {

// The caller a call's "_meta" "orvel/caller" proves, given its raw text
// (wire::ToolsCallRead::Caller): the text when it is a bus user name
// (dot-joined tokens of ASCII letters, digits, "_" and "-"), otherwise, or
// when there is none, "unproven".
std::string provenCaller(std::optional<std::string_view> raw);

// Runs `tool` for `call`; a Run that throws fails the call instead of the
// process.
Result<ToolAnswer> runAs(const Tool& tool, const Call& call);
// The tool's quick answer to `call`, when it has one; a Quick that throws
// fails the call as Run's throw does.
std::optional<Result<ToolAnswer>> quickAs(const Tool& tool, const Call& call);

}  // namespace orvel::stdio

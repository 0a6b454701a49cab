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

// The member "orvel/caller" of a "_meta" object's raw text when it is a bus
// user name (dot-joined tokens of ASCII letters, digits, "_" and "-"), or
// "unproven".
std::string callerIn(std::string_view metaRaw);
// The same for a "_meta" object already split.
std::string callerIn(const json::RawObject& meta);

// Runs `tool` for `call`; a Run that throws fails the call instead of the
// process.
Result<ToolAnswer> runAs(const Tool& tool, const Call& call);
// The tool's quick answer to `call`, when it has one; a Quick that throws
// fails the call as Run's throw does.
std::optional<Result<ToolAnswer>> quickAs(const Tool& tool, const Call& call);

}  // namespace orvel::stdio

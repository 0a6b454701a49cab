// Caller proof: the bus user the runtime proved for a tool call, carried from
// the call's "_meta" to the tool's code.
//
// `calls` maps the identity (address) of each running call's argument object
// to its caller, so two concurrent calls never see each other's caller even
// with equal arguments. All functions are safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "sdk/base/error.h"
#include "sdk/json/value.h"
#include "sdk/stdio/session.h"

namespace orvel::stdio {

// The word for a call the runtime proved no caller for.
inline constexpr std::string_view kUnproven = "unproven";

// The member "orvel/caller" of a "_meta" object's raw text when it is a bus
// user name (dot-joined tokens of ASCII letters, digits, "_" and "-"), or
// "unproven".
std::string callerIn(std::string_view metaRaw);

// Runs `tool` with `arguments` while CallerOf(arguments) names `caller`.
Result<ToolAnswer> runAs(const Tool& tool, const std::string& caller, const json::Value& arguments);

// For tool code: the caller of the running call whose argument object is
// `arguments` (that very object, not a copy); "unproven" otherwise, and after
// the call's Run has returned.
std::string CallerOf(const json::Value* arguments);
inline std::string CallerOf(const json::Value& arguments) { return CallerOf(&arguments); }

}  // namespace orvel::stdio

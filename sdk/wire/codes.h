// The error codes of the wire's answers: JSON-RPC's own and the system's.
// Every code a runtime answers with and a module tests for is named here,
// and only here.
//
// Constants, safe from any thread.
#pragma once

#include <cstdint>

namespace orvel::wire {

// Any failure of a request: its message says what went wrong.
inline constexpr std::int64_t kCodeFailed = -32000;
// A compare-and-set refused: the key was written by another writer first.
inline constexpr std::int64_t kCodeChanged = -32010;
// No such method.
inline constexpr std::int64_t kCodeNoMethod = -32601;
// Params that do not say what the method needs.
inline constexpr std::int64_t kCodeInvalidParams = -32602;

}  // namespace orvel::wire

// The names of the wire's methods, in both directions: the runtime's
// requests to a module and a module's requests to its runtime.
//
// Constants, safe from any thread.
#pragma once

#include <string_view>

namespace orvel::wire {

// ---- The runtime's requests and notifications to a module

inline constexpr std::string_view kInitialize = "initialize";
inline constexpr std::string_view kInitialized = "notifications/initialized";
inline constexpr std::string_view kToolsList = "tools/list";
inline constexpr std::string_view kToolsCall = "tools/call";
// One change of a watched state.
inline constexpr std::string_view kStateChange = "orvel/state";
// One event on a topic the module subscribed to.
inline constexpr std::string_view kEvent = "orvel/event";
// Requests of other runtimes that a module of this system declines.
inline constexpr std::string_view kProvision = "orvel/provision";
inline constexpr std::string_view kLog = "orvel/log";
inline constexpr std::string_view kWork = "orvel/work";
inline constexpr std::string_view kProof = "orvel/proof";

// ---- Both ways

inline constexpr std::string_view kPing = "ping";

// ---- A module's requests to its runtime

// The kept states' verbs share one prefix: "orvel/state." and the verb.
inline constexpr std::string_view kStatePrefix = "orvel/state.";
inline constexpr std::string_view kStateGet = "orvel/state.get";
inline constexpr std::string_view kStateKeys = "orvel/state.keys";
inline constexpr std::string_view kStateCreate = "orvel/state.create";
inline constexpr std::string_view kStateUpdate = "orvel/state.update";
inline constexpr std::string_view kStateDelete = "orvel/state.delete";
inline constexpr std::string_view kStateWatch = "orvel/state.watch";
inline constexpr std::string_view kSubscribe = "orvel/subscribe";
inline constexpr std::string_view kAsk = "orvel/ask";
inline constexpr std::string_view kSeatPublish = "orvel/seat.publish";

}  // namespace orvel::wire

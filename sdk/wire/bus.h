// The messages of the bus: a module's "orvel/subscribe", "orvel/ask" and
// "orvel/seat.publish", and the events the runtime hands over
// ("orvel/event"). Each is a record on the record codec; its members are
// written in sorted order. Each Read gives the first member that failed
// and keeps the plain members that read (wire/read.h).
//
// Plain data and pure functions, safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "sdk/base/error.h"
#include "sdk/json/raw.h"

namespace orvel::wire {

// The params of "orvel/subscribe".
struct Subscription {
  std::string Pattern;  // "pattern": topics, "*" one token, "#" or "**" any
};
std::string EncodeSubscription(const Subscription& s);
Error ReadSubscription(const json::RawObject& params, Subscription& out);

// The params of "orvel/ask": the call address and the body for its tool.
struct AskParams {
  json::Raw Body;   // "body", raw JSON; null when empty
  std::string Key;  // "key": the call address
};
std::string EncodeAsk(const AskParams& a);
Error ReadAsk(const json::RawObject& params, AskParams& out);

// The params of "orvel/seat.publish".
struct SeatPublication {
  json::Raw Body;       // "body", raw JSON; null when empty
  std::string Id;       // "id"
  std::string Subject;  // "subject"
};
std::string EncodeSeatPublication(const SeatPublication& p);
Error ReadSeatPublication(const json::RawObject& params, SeatPublication& out);

// One bus event.
struct Envelope {
  json::Raw Body;                              // "body", raw JSON; null when empty
  std::map<std::string, std::string> Headers;  // "headers"; absent when empty
  std::string Key;                             // "key": the topic
  std::string Node;                            // "node": where it was published
};
// The params of "orvel/event".
struct EventParams {
  std::optional<wire::Envelope> Envelope;  // "envelope"
};
std::string EncodeEventParams(const EventParams& p);
Error ReadEventParams(const json::RawObject& params, EventParams& out);

}  // namespace orvel::wire

// The messages of kept states: a module's requests ("orvel/state.get",
// ".keys", ".create", ".update", ".delete", ".watch"), the runtime's results
// to them, and the changes it hands to a watch ("orvel/state"). Each is a
// record on the record codec (sdk/json/record_writer.h); its members are
// written in sorted order.
//
// Plain data and pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/base/error.h"
#include "sdk/json/raw.h"

namespace orvel::wire {

// The params of a request on a kept state.
struct StateRequest {
  std::optional<std::string> Key;         // "key"; absent for ".keys"
  std::optional<std::uint64_t> Revision;  // "revision": ".update", and ".delete" of what was read
  std::string State;                      // "state"
  std::optional<std::int64_t> TtlSeconds;  // "ttl_seconds": ".create" of a key that expires
  json::Raw Value;                        // "value", raw JSON; absent when empty
};
std::string EncodeStateRequest(const StateRequest& request);
// Reads the members the verb ("get", "keys", "create", "update", "delete",
// "watch") takes, and only those: "keys" its state; "get" and "watch" a
// key and a state; "delete" also a revision; "create" a key, a state, a
// lifetime and a value; "update" a key, a revision, a state and a value.
// The first member that fails is the error; the others still read, and one
// that fails is left absent (a text empty).
Error ReadStateRequest(const json::RawObject& params, std::string_view verb, StateRequest& out);
// The state a request on a kept state names; empty when it names none.
std::string StateOf(const json::RawObject& params);

// The result of ".get": an entry, or null when the key holds none.
struct StateEntry {
  std::string Key;              // "key"
  std::uint64_t Revision = 0;  // "revision"
  json::Raw Value;             // "value", raw JSON
};
std::string EncodeEntry(const StateEntry& entry);
Result<StateEntry> DecodeEntry(std::string_view text);

// The result of ".create" and ".update".
struct Written {
  std::uint64_t Revision = 0;  // "revision"
};
std::string EncodeWritten(const Written& written);
Result<Written> DecodeWritten(std::string_view text);

// The result of ".keys": a list of texts.
std::string EncodeKeys(const std::vector<std::string>& keys);
Result<std::vector<std::string>> DecodeKeys(std::string_view text);

// One change of a watched state.
struct StateChange {
  bool Current = false;        // "current": the view is whole once it is true
  std::string Key;             // "key"
  std::string Op;              // "op": "put" or "delete"
  std::uint64_t Revision = 0;  // "revision"
  std::string State;           // "state", as the module named it
  json::Raw Value;             // "value", raw JSON; absent when empty
};
// The params of "orvel/state": the change for the watch `Watch` (the id of
// the module's ".watch" request).
struct ChangeParams {
  StateChange Change;  // "change"
  std::string Watch;  // "watch"
};
std::string EncodeChangeParams(const ChangeParams& params);
// Reads the params of "orvel/state" as a module takes them: false when they
// carry no change object. Members that do not read stay empty, so that a
// change with one odd member still reaches its watch; a null value reads as
// none.
bool ReadChangeParams(const json::RawObject& params, ChangeParams& out);

}  // namespace orvel::wire

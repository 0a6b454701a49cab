// Have: what a node reports it has for one module (kept in the node
// engine's state "have" under "<node>.<module part>", or "<node>.node" for
// the node's own record), its key and the checks a have passes before
// anyone acts on it.
//
// Records are plain data; the functions are pure and safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/base/error.h"
#include "sdk/json/raw.h"

namespace orvel::delivery {

// The phase of a delivery: "backing-up", "applying", "checking", "running",
// "failed", "removed", "held" or "waiting-yes".
using Phase = std::string;
// A module's health: "ok", "failed", "waits" or "unknown".
using Health = std::string;
// While waiting for a yes: "recreates", "moves-data" or "cannot-judge".
using Judgement = std::string;
// Carried seal instants by name.
using Seals = std::map<std::string, std::string>;

// A sealed box, carried unopened.
struct Box {
  std::int64_t V = 0;  // "v"
  std::string Eph;     // "eph"
  std::string IV;      // "iv"
  std::string Tag;     // "tag"
  std::string Ct;      // "ct"
  friend bool operator==(const Box&, const Box&) = default;
};

// Accounts handed over with a user list; carried, not checked. Instants are
// kept as their RFC 3339 text.
struct AccountsHanded {
  std::string From;        // "from"
  std::string To;          // "to"
  std::int64_t Users = 0;  // "users"
  delivery::Box Box;       // "box"
  std::string At;          // "at": an instant
  friend bool operator==(const AccountsHanded&, const AccountsHanded&) = default;
};

// The last write of a module's user list; carried, not checked.
struct UserListWritten {
  std::string Source;                    // "source"
  std::uint64_t Revision = 0;            // "revision"
  std::string Wanted;                    // "wanted"
  std::string Digest;                    // "digest"
  std::int64_t Users = 0;                // "users"
  std::string At;                        // "at": an instant
  std::string Error;                     // "error"
  std::string Follows;                   // "follows"
  std::string Key;                       // "key"
  std::string Unwatched;                 // "unwatched"
  std::optional<AccountsHanded> Handed;  // "handed"
  friend bool operator==(const UserListWritten&, const UserListWritten&) = default;
};

struct Have {
  std::int64_t V = 0;                      // "v"
  std::string FP;                          // "fp": not checked
  std::string Composed;                    // "composed": the composition applied
  std::string Build;                       // "build": carried
  delivery::Phase Phase;                   // "phase"
  delivery::Health Health;                 // "health"
  std::string Detail;                      // "detail": words on the phase
  std::optional<UserListWritten> UserList; // "user-list"
  delivery::Judgement Judgement;           // "judgement"
  std::string Waits;                       // "waits": the composition waiting for a yes
  bool BuildAlone = false;                 // "build-alone"
  std::vector<std::string> Kept;           // "kept": carried
  std::vector<std::string> Sealed;         // "sealed": carried
  Seals SealedAt;                          // "sealed-at": carried
  friend bool operator==(const Have&, const Have&) = default;
};

// The parts of a have key.
struct HaveKey {
  std::string node;
  std::string module;   // empty for the node's own record
  bool isNode = false;  // the key is "<node>.node"
};

// Reads "<node>.<module part>" or "<node>.node". Failures:
// "delivery: \"k\" is not a have key, <node>.<module>" for a key without a
// dot, else "delivery: \"k\" is not a have key: <cause>" wrapping the name
// check's or the module part's error.
Result<HaveKey> ParseHaveKey(std::string_view key);

// The version rule, the reading and the have's check; on failure no part of
// the have is handed out.
Result<Have> DecodeHave(std::string_view bytes);

// The rules a have must pass, in order. For this package's decoder.
Error Check(const Have& have);

}  // namespace orvel::delivery

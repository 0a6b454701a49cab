// Where a kept state lives on etcd. Other tools read the keys directly, so
// this mapping is fixed (the prefix, "/orvel/" unless set, is the
// operator's):
//
//   entry of key K of "module.state"   <prefix>module/state/K
//       its value the module's JSON text, byte for byte; its revision the
//       key's mod_revision
//   its lifetime, when it has one      <prefix>module/state.lifetime/K
//       {"deadline-ms":<unix milliseconds>}, written in the same
//       transaction as the value, so it counts only while its
//       mod_revision is the value's
//
// A state's entries are the keys under "<prefix>module/state/", a prefix
// ending with its separator, so no other state's keys share it. Module and
// state names are made of a-z, 0-9 and "-", so the range from
// "<prefix>module/state." up to "<prefix>module/state0" holds exactly the
// state's entries and its lifetimes: a watch of that range sees a value and
// its lifetime change in one revision. Keys follow the same rules as on
// JetStream (jetstream/names.h).
//
// Plain functions of their arguments: safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sdk/base/error.h"

namespace orvel::node::etcd {

struct StateKeys {
  std::string State;     // the qualified state name, for messages
  std::string Entries;   // "<prefix>module/state/"
  std::string Lifetimes; // "<prefix>module/state.lifetime/"
  // The range of both: [Begin, End).
  std::string Begin;     // "<prefix>module/state."
  std::string End;       // "<prefix>module/state0"

  std::string Entry(std::string_view key) const { return Entries + std::string(key); }
  std::string Lifetime(std::string_view key) const { return Lifetimes + std::string(key); }
};

// The end of the range of every key that begins with `prefix`.
std::string RangeEnd(std::string_view prefix);

// Fails on a prefix that is empty or does not end with "/", and on a state
// name outside the rules.
Result<StateKeys> KeysFor(std::string_view prefix, std::string_view qualifiedState);

// The lifetime record's text for a deadline, and back (none when the text
// is not one).
std::string LifetimeText(long long deadlineMs);
std::optional<long long> DeadlineOf(std::string_view lifetimeText);

}  // namespace orvel::node::etcd

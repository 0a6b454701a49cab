// Registry: the catalogue of the orvel's seats and the verbs each serves,
// with the fixed tables and compiled patterns beside it. Every module program
// assembles it once at start, before it serves, by calling Assemble():
//
//   auto registry = orvel::catalogue::Assemble();
//   if (!registry) { /* print registry.error().text() and exit 1 */ }
//
// Assemble is thread-safe and builds the registry only once; every later call
// (from any thread) returns the same registry or the same error. The
// registry never changes afterwards and is shared read-only, without locks.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/base/error.h"
#include "sdk/catalogue/patterns.h"
#include "sdk/catalogue/seat.h"
#include "sdk/catalogue/tables.h"

namespace orvel::catalogue {

struct Registry {
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The 56 seats, in registry order.
  std::vector<Seat> seats;
  // The same rows as `seats`.
  std::span<const Seat> defaultSeats;
  // Empty.
  std::map<std::string, std::string> aliases;
  // "channel", "intake".
  std::set<std::string> KindedBenches;
  const Tables* tables = nullptr;
  const Patterns* patterns = nullptr;

  // The seat of that name, or null.
  const Seat* Find(std::string_view name) const;
};

// The registry, assembled on the first call. Fails only when the static
// tables themselves are at fault (a switch, list or enum naming no property);
// the error's text is the message to stop the program with.
Result<const Registry*> Assemble();

// A fresh assembly on every call, in the order the programs assemble at
// start: tables and patterns, the verb lists, the 44 fixed rows and the
// engine's, the graphical-session seats, then the lists and sets beside them.
// For tests and measurement; programs call Assemble.
Result<std::unique_ptr<Registry>> BuildRegistry();

}  // namespace orvel::catalogue

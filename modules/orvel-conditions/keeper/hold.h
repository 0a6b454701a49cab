// Delivery holds: the record of a condition held back while its module is
// delivered (kept in the keeper's state "held" under the condition key),
// the bound record that limits how long a delivery may hold (kept in
// "bounds" under the delivery key, with a time to live), the delivery a
// finding concerns, and the small texts around them.
//
// Records are plain values; the functions are pure and safe from any
// thread. The keeper's own operations on holds are in keeper.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "sdk/base/error.h"
#include "sdk/health/records.h"

namespace orvel::conditions {

// How long a delivery holds a condition back when the keeper names no
// bound of its own.
inline constexpr std::chrono::nanoseconds kDefaultBound = std::chrono::minutes(15);

// The sources whose findings concern the controller.
inline constexpr std::string_view kControllerServes[] = {"S4", "S7", "S12", "S13", "S14", "S25"};
// The controller module, and the machine's tool runner.
inline constexpr std::string_view kControllerModule = "orvel-controller";
inline constexpr std::string_view kNodeToolsModule = "node-tools";

// One condition held back.
struct Held {
  std::string Key;      // "key": the condition key
  std::string Node;     // "node": the node of the delivery
  std::string Module;   // "module": the module being delivered
  health::Instant Since;  // "since": when the hold began
  std::string Version;  // "version": the wanted fingerprint (the want's "fp")

  friend bool operator==(const Held&, const Held&) = default;
};

// One delivery a finding concerns.
struct About {
  std::string Node;
  std::string Module;

  friend bool operator==(const About&, const About&) = default;
};

// The hold's JSON: {"key","node","module","since","version"}.
std::string EncodeHeld(const Held& h);
// Reads a hold back; unknown members are ignored, missing ones left zero.
Result<Held> DecodeHeld(std::string_view text);

// The bound's JSON: {"node","module","version","bound-seconds"}, the bound
// in whole seconds.
std::string EncodeBound(std::string_view node, std::string_view module, std::string_view version,
                        std::chrono::nanoseconds bound);

// The delivery key of a node and a module: node, ".", module.
std::string BoundKey(std::string_view node, std::string_view module);

// Cuts at the first "." into node and module (the module empty when there
// is no point).
std::pair<std::string, std::string> SplitNodeModule(std::string_view text);

// A fingerprint as the notes show it: the part after the first ":" (all of
// it when there is none), cut to its first 12 bytes.
std::string ShortFingerprint(std::string_view fingerprint);

}  // namespace orvel::conditions

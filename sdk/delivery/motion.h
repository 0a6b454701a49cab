// Motion: where one module's delivery to one node stands, from its want and
// its have.
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "sdk/delivery/have.h"
#include "sdk/delivery/want.h"

namespace orvel::delivery {

struct Motion {
  // "settled", "moving", "stuck", or empty when there is no delivery to
  // speak of.
  std::string State;
  // With "settled": "running"; with "stuck": "stopped" or "failed".
  std::string Outcome;
  // With "stuck": why, in words.
  std::string Words;
  // The node does not yet run what is wanted.
  bool Delivering = false;
  // The node reports the delivery or the module as failed.
  bool Failed = false;

  // The delivery is over: not Delivering, or Failed.
  bool Ended() const { return !Delivering || Failed; }

  friend bool operator==(const Motion&, const Motion&) = default;
};

// The motion of a delivery. `wanted` and `has` say whether a want and a
// have exist at all; `stuck` with `stuckWords` declares the delivery stuck
// for a reason of the caller's own.
Motion MotionOf(const Want& want, bool wanted, const Have& have, bool has, std::string_view stuckWords, bool stuck);

}  // namespace orvel::delivery

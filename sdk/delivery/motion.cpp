// The motion of a delivery from its want and its have.
#include "sdk/delivery/motion.h"

namespace orvel::delivery {

// Tests the states in order of priority and takes the first that holds: settled, held, failed at
// the wanted fingerprint, stuck by the caller, and otherwise moving. Delivering and Failed are
// worked out before that choice and do not depend on it.
Motion MotionOf(const Want& want, bool wanted, const Have& have, bool has, std::string_view stuckWords, bool stuck) {
  Motion m;
  if (!wanted || want.Removed || want.FP.empty()) return m;
  bool sameFingerprint = has && have.FP == want.FP;
  m.Delivering = !has || !sameFingerprint || have.Phase == "applying";
  m.Failed = has && (have.Phase == "failed" || (sameFingerprint && have.Health == "failed"));
  // An empty have.Composed counts as a match. A different one keeps the delivery from settling,
  // though Delivering may already be false.
  bool applied = sameFingerprint && (have.Composed.empty() || have.Composed == want.Composed);
  if (applied && have.Phase == "running" && have.Health == "ok") {
    m.State = "settled";
    m.Outcome = "running";
  } else if (has && have.Phase == "held") {
    m.State = "stuck";
    m.Outcome = "stopped";
    m.Words = have.Detail;
  } else if (sameFingerprint && (have.Health == "failed" || have.Phase == "failed")) {
    m.State = "stuck";
    m.Outcome = "failed";
    m.Words = have.Detail;
  } else if (stuck) {
    m.State = "stuck";
    m.Outcome = "stopped";
    m.Words = std::string(stuckWords);
  } else {
    m.State = "moving";
  }
  return m;
}

}  // namespace orvel::delivery

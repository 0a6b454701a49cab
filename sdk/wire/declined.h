// The params of the requests other runtimes make of a module that this
// system's modules decline ("orvel/provision", "orvel/log", "orvel/work",
// "orvel/proof"): only what the refusal names is read. Records on the
// record codec.
//
// Plain data and pure functions, safe from any thread.
#pragma once

#include <string>

#include "sdk/json/raw.h"

namespace orvel::wire {

// "orvel/provision" and "orvel/log": the watch they name.
struct WatchNamed {
  std::string Watch;  // "watch"
};
// "orvel/proof": the subject whose proof is asked.
struct ProofParams {
  std::string Subject;  // "subject"
};
// "orvel/work": one piece of work on a subject.
struct Work {
  std::string Subject;  // "subject"
};
struct WorkParams {
  wire::Work Work;  // "work"
};

// Each reads what reads; a member that does not stays empty.
WatchNamed ReadWatchNamed(const json::RawObject& params);
ProofParams ReadProofParams(const json::RawObject& params);
// False when the params carry no work object.
bool ReadWorkParams(const json::RawObject& params, WorkParams& out);

}  // namespace orvel::wire

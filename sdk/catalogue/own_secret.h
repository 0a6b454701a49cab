// OwnSecret: a secret that a seat's holder keeps for itself, as a manifest
// declares it. Its JSON keys are "path", "taken", "issued-by", "prompt" and
// "owner" (the wire keys the registry lists for it).
//
// A plain value; one thread at a time may change it, many may read it.
#pragma once

#include <string>

namespace orvel::catalogue {

struct OwnSecret {
  std::string Path;      // "path"
  std::string Taken;     // "taken"
  std::string IssuedBy;  // "issued-by"
  std::string Prompt;    // "prompt"
  std::string Owner;     // "owner"
};

}  // namespace orvel::catalogue

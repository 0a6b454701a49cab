// The registry written out whole as one JSON document, for developers to
// read and compare: an array of the seats in order, each with every field of
// its row, its verbs in their own JSON form plus "optional", its
// receivables with their shapes, and its paths.
//
// Pure; safe from any thread.
#pragma once

#include <string>

#include "sdk/catalogue/registry.h"

namespace orvel::catalogue {

// [{"name", "scope", "replicated", "delivers", "accepts", "emits",
//   "pulled-by-kind", "yields", "serves", "receives", "paths",
//   "held-by-the-engine", "decision"}, ...], members in that order, empty
// lists as [].
std::string RegistryJson(const Registry& registry);

}  // namespace orvel::catalogue

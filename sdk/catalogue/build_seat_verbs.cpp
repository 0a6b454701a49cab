// The verbs of the build seats (Go, Node and image builds on each node),
// which differ only in the word for what they build.
#include "sdk/catalogue/verb_tables.h"

namespace orvel::catalogue {

std::vector<VerbRow> BuildSeatVerbs(const std::string& word) {
  return Rows({
      {.name = "current",
       .description = "The " + word + " asks this node runs now (each ask's id, kind, module and when it " +
                      "started), its build capacity, and whether it is paused, taking no new ask."},
      {.name = "pause",
       .description = "Take no new " + word + " ask on this node until resumed; an ask running here " +
                      "ends in its place. Kept across a restart of the build module (its pause key). A "
                      "capacity of 0 is the " +
                      "lasting way to keep a node from building."},
      {.name = "resume", .description = "Take " + word + " asks again on this node."},
  });
}

}  // namespace orvel::catalogue

// The verbs of the artifact sweep, which finds and collects the artifacts
// that nothing references any more.
#include "sdk/catalogue/verb_tables.h"

namespace orvel::catalogue {

// Builds the rows of the artifact sweep as plain data: each row gives a verb's name, the
// description a caller reads and its properties, and the list goes through Rows before it is
// returned. A property that works as a flag is named twice, once in properties and again in
// switches, and its text starts with the word "true" in quotes, so both places must change
// together. The references property of held is likewise repeated in required and lists. The
// description of collect promises that a call without confirm only lists, so whatever carries out
// the verb has to keep to that.
std::vector<VerbRow> ArtifactSweepVerbs() {
  return Rows({
      {.name = "artifacts",
       .description = "List the artifacts in the artifact store, each with its module, version and size, and "
                      "whether anything still references it; with collected, those already collected too.",
       .properties =
           {
               {"module", "only this module's artifacts"},
               {"collected", "\"true\": collected artifacts too"},
           },
       .switches = {"collected"}},
      {.name = "held",
       .description = "For each reference given, say which artifacts it holds back from collection.",
       .properties = {{"references", "the references to look up: versions, fingerprints or tags"}},
       .required = {"references"},
       .lists = {"references"}},
      {.name = "collect",
       .description = "Collect the artifacts that nothing references any more; without confirm, only list "
                      "what would go.",
       .properties = {{"confirm", "\"true\": collect them; otherwise only list them"}},
       .switches = {"confirm"}},
      {.name = "mirrors",
       .description = "List the mirrors the artifact store keeps of outside registries, each with when it was "
                      "last refreshed."},
      {.name = "images",
       .description = "List the container images in the artifact store, each with its tags, its size and "
                      "what references it.",
       .properties = {{"module", "only this module's images"}}},
  });
}

}  // namespace orvel::catalogue

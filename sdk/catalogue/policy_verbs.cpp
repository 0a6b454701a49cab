// The verbs of the operators' policy seats: what is wanted of the orvel, and
// the record of what was done by hand.
#include "sdk/catalogue/verb_tables.h"

namespace orvel::catalogue {

// Lets operators state what the orvel should run and keep a record of what they did by hand. Both
// tables are plain rows returned by value, and both ask for why wherever something is recorded.
// Switches such as compare take the text "true" and must repeat a property's name exactly. With
// compare set, upgrade only shows a difference and changes nothing.
std::vector<VerbRow> WantsVerbs() {
  return Rows({
      {.name = "upgrade",
       .description = "Want another version of a module wherever it is placed, recorded with why; with "
                      "compare, only show how it differs from what is wanted now, changing nothing.",
       .properties =
           {
               {"module", "the module to upgrade"},
               {"version", "the version to want"},
               {"compare", "\"true\": only show the difference from what is wanted now"},
               {"why", "why the version changes"},
           },
       .switches = {"compare"}},
      {.name = "bus",
       .description = "Show what is wanted of the orvel's bus: its streams and their limits, and the "
                      "subjects each module may publish and subscribe to."},
  });
}

// The names hand-act and hand-acts differ by one letter, but the first writes a record and the
// second lists them. A hand act may concern a node or a module, and the same two names serve as
// filters in the list. Warrants are left out of the list unless the switch asks for them;
// warranted answers for one act.
std::vector<VerbRow> HandActsVerbs() {
  return Rows({
      {.name = "hand-act",
       .description = "Record a hand act: something an operator did by hand on a node or to a module, with "
                      "why, so that it stands in the orvel's record.",
       .properties =
           {
               {"act", "what was done"},
               {"node", "the node it was done on"},
               {"module", "the module it was done to"},
               {"why", "why it was done"},
           }},
      {.name = "hand-acts",
       .description = "List the recorded hand acts, newest first; with warrants, each with the warrant it "
                      "rests on.",
       .properties =
           {
               {"node", "only acts on this node"},
               {"module", "only acts on this module"},
               {"warrants", "\"true\": each act's warrant too"},
           },
       .switches = {"warrants"}},
      {.name = "warranted",
       .description = "Say whether an act is warranted, and by which warrant.",
       .properties = {{"act", "the act to look up"}}},
  });
}

}  // namespace orvel::catalogue

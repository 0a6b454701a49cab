// The verbs of the node engine, the seat the node runtime itself holds on
// each node: what it was asked and did, the rights modules get, and the
// node's composition.
#include "sdk/catalogue/verb_tables.h"

namespace orvel::catalogue {

// Describes what can be asked of a node's engine; the rows are data only, and the acts themselves
// are not carried out here. The last four rows, about packages and composition, are marked
// optional one by one, while the rows before them are not, so a new row has to decide this for
// itself. Among those four, compose applies what changed, compose-candidate only shows it, and
// packages writes its list only when the write switch is given. In compose-candidate, "input" is
// the name of a property and a switch, not the row field of that name which other tables set to a
// hand-built input.
std::vector<VerbRow> EngineVerbs() {
  return Rows({
      {.name = "hand-over",
       .description = "Hand a module on this node over to another node: the engine stops it here once the "
                      "other node runs it, and its state goes with it.",
       .properties = {{"module", "the module to hand over"}, {"node", "the node that takes it over"}}},
      {.name = "access-act",
       .description = "Grant a module access to a path on this node, or take it back, a hand act with why.",
       .properties =
           {
               {"module", "the module"},
               {"path", "the path"},
               {"access", "the access to grant: read, write or none"},
               {"why", "why the access changes"},
           }},
      {.name = "judge-directories",
       .description = "Judge the directories a module asks for: say of each whether the module may have it, "
                      "and why not.",
       .properties = {{"module", "the module whose directories to judge"}}},
      {.name = "setuid-search",
       .description = "Search this node for files that run with their owner's or group's rights, and say which "
                      "of them no module accounts for.",
       .properties = {{"path", "where to search; the whole node when empty"}}},
      {.name = "root-free",
       .description = "Say whether a module runs without root rights, and if not, which of its parts still "
                      "need them.",
       .properties = {{"module", "the module"}}},
      {.name = "acts",
       .description = "List the engine's acts on this node, newest first: what it was asked, what it did and "
                      "what it refused.",
       .properties = {{"module", "only acts on this module"}, {"limit", "how many at most"}}},
      {.name = "packages",
       .description = "Show the packages this node's modules need, as the engine composes them; with write, "
                      "also write them to the node's package list.",
       .properties = {{"module", "only this module's packages"}, {"write", "\"true\": write the package list"}},
       .switches = {"write"},
       .optional = true},
      {.name = "composition",
       .description = "Show this node's composition: every module the engine runs here, at which version, and "
                      "how it is put together.",
       .optional = true},
      {.name = "compose",
       .description = "Compose this node again from what is wanted of it, and apply what changed.",
       .properties = {{"module", "only this module"}},
       .optional = true},
      {.name = "compose-candidate",
       .description = "Compose a candidate of this node with one module at another version, without applying "
                      "it, and show what would change; with input, also what it was composed from.",
       .properties =
           {
               {"module", "the module to change"},
               {"version", "the version to try"},
               {"input", "\"true\": show the candidate's inputs too"},
           },
       .switches = {"input"},
       .optional = true},
  });
}

}  // namespace orvel::catalogue

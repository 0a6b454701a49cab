// The verbs of the delivery family: the catalog of modules, the deliveries
// themselves, the placement of modules on nodes and the checker that tries a
// change before it merges.
#include "sdk/catalogue/hand_built_inputs.h"
#include "sdk/catalogue/tables.h"
#include "sdk/catalogue/verb_tables.h"

namespace orvel::catalogue {
namespace {

// A verb of the delivery seat that is gone: still listed so that a call of
// it is refused by name, with what took its place.
VerbRow removedDeliveryVerb(const std::string& name) {
  // The name must have an entry in RemovedDeliveryVerbs, because at() looks it up without a
  // fallback and its text ends the description. A caller who reads the row for "stop", for
  // example, finds the fixed sentence followed by the table's text for "stop". The row carries no
  // properties, since the verb is listed only to be refused.
  return {
      .name = name,
      .description = "Removed in R6 (ADR 0539): refused by name, naming its replacement: " +
                     GlobalTables().RemovedDeliveryVerbs.at(name),
      .optional = true,
  };
}

}  // namespace

// Looks into the catalog without changing it: the four rows describe reads, each narrowed by at
// most one property. The table is kept in a local variable rather than returned at once, because
// the rows are still to be marked optional.
std::vector<VerbRow> CatalogVerbs() {
  std::vector<VerbRow> verbs = Rows({
      {.name = "modules",
       .description = "List the modules the catalog knows, each with its latest version and the seats it "
                      "holds."},
      {.name = "module",
       .description = "Show one module's entry in the catalog: its versions, its manifest, and what it "
                      "provides and needs.",
       .properties = {{"name", "the module's name"}}},
      {.name = "provides",
       .description = "List the modules whose manifests provide a provision, with the versions that do.",
       .properties = {{"provision", "the provision to look up"}}},
      {.name = "dependents",
       .description = "List the modules that depend on a module, directly or through a provision it "
                      "delivers: what a change to it can touch.",
       .properties = {{"module", "the module whose dependents to list"}}},
  });
  // Sets the flag on the finished list, so a row added to the table above becomes optional without
  // saying so itself. A row that must not be optional cannot opt out in the table, as this loop
  // would overwrite its value.
  for (auto& verb : verbs) verb.optional = true;
  return verbs;
}

// Mixes live verbs with the five removed ones, which stand among the others as rows made by
// removedDeliveryVerb. To remove another verb, put such a call in place of its row and give its
// name an entry in RemovedDeliveryVerbs. Optional is set row by row here, unlike in the other
// tables of this file: checks, settle and the removed verbs have it, the rest do not. The row for
// settle names SettleInput instead of listing properties, so a change to what it accepts belongs
// there.
std::vector<VerbRow> DeliveryVerbs() {
  return Rows({
      {.name = "deliveries",
       .description = "List the deliveries in motion, each with its module, node, version and the step it "
                      "stands at; with all, the settled ones too.",
       .properties =
           {
               {"all", "\"true\": every delivery, settled ones too"},
               {"module", "only this module's deliveries"},
               {"node", "only deliveries to this node"},
           },
       .switches = {"all"}},
      removedDeliveryVerb("times"),
      {.name = "show",
       .description = "Show one delivery whole: its want and have, each step it took and when, and its "
                      "checks.",
       .properties = {{"id", "the delivery's id"}}},
      {.name = "groups",
       .description = "List the delivery groups, the modules delivered together, with where each group "
                      "stands; with all, the groups at rest too.",
       .properties = {{"all", "\"true\": every group, not only those moving"}},
       .switches = {"all"}},
      removedDeliveryVerb("what-if"),
      {.name = "checks",
       .description = "Show the checks of one delivery: each check's outcome, when it ran and what it said.",
       .properties = {{"id", "the delivery's id"}},
       .optional = true},
      {.name = "table",
       .description = "Show every module's want and have on every node as one table, marking where they "
                      "differ."},
      {.name = "stalled",
       .description = "List the deliveries that stopped moving, each with the step it stands at and since "
                      "when."},
      {.name = "recheck",
       .description = "Run a delivery's checks again, for a delivery whose check failed on something since "
                      "mended.",
       .properties = {{"id", "the delivery's id"}}},
      removedDeliveryVerb("release"),
      removedDeliveryVerb("stop"),
      {.name = "close",
       .description = "Close a delivery that cannot end by itself, recording why; the module stays as its "
                      "have stands.",
       .properties = {{"id", "the delivery's id"}, {"why", "why it is closed by hand"}}},
      removedDeliveryVerb("retire-history"),
      {.name = "settle",
       .description = "Mark deliveries as settled where they stand, for deliveries whose end was missed, "
                      "recording why.",
       .input = SettleInput,
       .optional = true},
  });
}

// Describes a change of placement as a proposal with an id: propose makes it, proposals lists
// those still open, and withdraw and again name one by its id. By its description propose moves
// nothing itself, so the texts must not suggest that a call of it places a module. It takes its
// input from ProposeInput, while the other rows list their properties or have none.
std::vector<VerbRow> PlacementVerbs() {
  std::vector<VerbRow> verbs = Rows({
      {.name = "placement",
       .description = "Show where each module is placed: the nodes it runs on; with seats, the seat holders "
                      "each placement makes, and with history, the earlier changes.",
       .properties =
           {
               {"module", "only this module"},
               {"node", "only this node"},
               {"history", "\"true\": the placement's earlier changes too"},
               {"seats", "\"true\": the seat holders each placement makes too"},
           },
       .switches = {"history", "seats"}},
      {.name = "proposals",
       .description = "List the placement changes proposed and not yet taken, each with who proposed it and "
                      "why."},
      {.name = "propose",
       .description = "Propose a change of placement: modules put on or taken off nodes, with why and, where "
                      "an ask needs one, its warrant. Nothing moves until the proposal is taken.",
       .input = ProposeInput},
      {.name = "withdraw",
       .description = "Withdraw a proposal that has not been taken yet, recording why.",
       .properties = {{"id", "the proposal's id"}, {"why", "why it is withdrawn"}}},
      {.name = "again",
       .description = "Propose again, as it stood, a change that was refused or withdrawn.",
       .properties = {{"id", "the earlier proposal's id"}}},
  });
  // Covers propose too, whose input is built elsewhere: the flag belongs to the row and does not
  // depend on how its input is described.
  for (auto& verb : verbs) verb.optional = true;
  return verbs;
}

// The three verbs form one sequence: try answers an id at once, try-read follows the trial by that
// id until there is a verdict, and try-end removes what the trial started. The id property
// therefore has to mean the same trial in both later rows. Only try names shell commands in
// replaces.
std::vector<VerbRow> CheckerVerbs() {
  std::vector<VerbRow> verbs = Rows({
      {.name = "try",
       .description = "Try a change before it merges: compose every machine it touches and check the "
                      "composition against a throwaway store, as the merge check does. Answers the trial's "
                      "id.",
       .properties = {{"change", "the change to try: a branch, a commit or a merge request"}},
       .replaces = {"sh merge-check.sh", "docker run postgres"}},
      {.name = "try-read",
       .description = "Read a trial's progress and output so far, and its verdict once it has ended.",
       .properties = {{"id", "the trial's id"}}},
      {.name = "try-end",
       .description = "End a trial and remove what it started.",
       .properties = {{"id", "the trial's id"}}},
  });
  // Marks the three rows together, so the steps of a trial cannot end up with different flags.
  for (auto& verb : verbs) verb.optional = true;
  return verbs;
}

}  // namespace orvel::catalogue

// The verbs of the health family: the conditions keeper, the watchdogs, the
// orvel's self-check and the healers.
#include "sdk/catalogue/verb_tables.h"

namespace orvel::catalogue {

// Declares what operators can ask about the orvel's health, from finding a fault to having it
// healed. The tables are independent values, but their verbs form a path: the key that identifies
// a condition here is also what silence and heal take. A yes-or-no property is passed as the text
// "true" and named again in switches, and a switch that names no property makes the registry's
// assembly fail. Bounds such as 7d or 90 days stand only in the texts, so the rows themselves
// check nothing.
std::vector<VerbRow> ConditionsVerbs() {
  return Rows({
      {.name = "conditions",
       .description = "What is wrong with the orvel now: every open condition, urgent first, then oldest, "
                      "raised from the observers' findings and cleared when the finding goes, never by hand. "
                      "Given a key, that one whole; with history, every transition lately.",
       .properties =
           {
               {"key", "a condition's key"},
               {"scope", "only this scope"},
               {"severity", "urgent or warning"},
               {"machine", "only those about this machine"},
               {"history", "\"true\": every transition lately"},
               {"days", "with history: days back (7, at most 90)"},
           },
       .switches = {"history"}},
      {.name = "silence",
       .description = "Stop one condition's messages for a while, a hand act with why, kept as its transition "
                      "in history; it stays open.",
       .properties =
           {
               {"key", "the condition's key"},
               {"for", "30m, 4h, 2d; at most 7d"},
               {"why", "why"},
               {"cause", "the cause in a word"},
           }},
      {.name = "resync", .description = "Read every finding again and raise and clear what differs."},
  });
}

// The verb resync also stands in the conditions table, so a verb name alone does not tell which
// seat is meant. Here it compares the watched signals with the watchdogs' findings, while the
// other one works from findings to conditions. The limit property is declared like the text
// properties beside it, with nothing in the row that marks it as a number.
std::vector<VerbRow> WatchdogsVerbs() {
  return Rows({
      {.name = "signals",
       .description = "List the signals the watchdogs follow, each with when it was last heard and how long "
                      "it may stay silent before that is a finding."},
      {.name = "stuck",
       .description = "List the work the watchdogs find stuck: work that started and has not moved within its "
                      "bound, with since when."},
      {.name = "presence",
       .description = "Show which nodes and modules are present on the bus, and when each was last heard "
                      "from.",
       .properties = {{"node", "only this node"}}},
      {.name = "dead-letters",
       .description = "List the messages the bus could not deliver, newest first, each with its subject and "
                      "why it was dropped.",
       .properties = {{"limit", "how many at most (newest first)"}}},
      {.name = "resync",
       .description = "Read every watched signal again, and raise and withdraw the watchdogs' findings where "
                      "they differ."},
  });
}

// The name run appears twice, as a property and as a switch, and both must be renamed together.
// Without it doctor reports each probe's last result, which may be old; with "true" the probes run
// first.
std::vector<VerbRow> SelfCheckVerbs() {
  return Rows({
      {.name = "doctor",
       .description = "Check the orvel's own machinery and say what is wrong and what to do about it; with "
                      "run, every probe runs now instead of reporting its last result.",
       .properties = {{"run", "\"true\": run the probes now"}},
       .switches = {"run"}},
      {.name = "probes", .description = "List the self-check's probes, each with its last result and when it ran."},
  });
}

// The verb heal takes a key because it acts on a condition that is already open, whereas drill
// takes a kind because its condition is made up and has no key to give. The kinds a healer acts on
// are those the healers verb lists.
std::vector<VerbRow> HealersVerbs() {
  return Rows({
      {.name = "healers",
       .description = "List the healers, the kinds of condition each acts on, and their recent attempts."},
      {.name = "heal",
       .description = "Ask the healers to act on one open condition now, a hand act with why.",
       .properties = {{"key", "the condition's key"}, {"why", "why it is healed by hand"}}},
      {.name = "drill",
       .description = "Run a healer against a condition made up for the drill, to see what it would do "
                      "without touching the orvel.",
       .properties = {{"healer", "the healer to drill"}, {"kind", "the kind of condition to make up"}}},
  });
}

}  // namespace orvel::catalogue

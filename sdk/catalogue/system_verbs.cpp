// The verbs of a node's system seats: its service manager, its login shell
// and its backup.
#include "sdk/catalogue/verb_tables.h"

namespace orvel::catalogue {
namespace {

// A verb that acts on one unit, standing in for "systemctl <verb>".
VerbRow unitAct(const std::string& name, const std::string& description) {
  // The name serves twice, as the verb and as the end of the command it replaces: "start" gives
  // the single entry "systemctl start". A name passed here must therefore also be a systemctl verb
  // that takes a unit.
  return {
      .name = name,
      .description = description,
      .properties = {{"unit", "the unit, such as nginx.service"}},
      .replaces = {"systemctl " + name},
  };
}

}  // namespace

std::vector<VerbRow> ServiceManagerVerbs() {
  return Rows({
      {.name = "units",
       .description = "List the node's units, each with its load, active and sub state and its description.",
       .properties = {{"pattern", "only units whose names match this pattern, such as nginx*"}},
       .replaces = {"systemctl list-units"}},
      {.name = "status",
       .description = "Show one unit's state: whether it is active and since when, its main process, and its "
                      "latest log lines.",
       .properties = {{"unit", "the unit, such as nginx.service"}},
       .replaces = {"systemctl status", "systemctl is-active"}},
      unitAct("start", "Start a unit now."),
      unitAct("stop", "Stop a unit now; it starts again at boot if it is enabled."),
      unitAct("restart", "Stop a unit and start it again."),
      unitAct("enable", "Enable a unit, so that it starts at boot."),
      unitAct("disable", "Disable a unit, so that it no longer starts at boot; a running unit keeps running."),
      {.name = "journal",
       .description = "Read a unit's log from the journal: its latest lines, or those since a moment.",
       .properties =
           {
               {"unit", "the unit whose log to read"},
               {"since", "only lines since this moment, such as 1h ago or 2026-01-05 10:00"},
               {"lines", "how many lines at most (newest)"},
           },
       .replaces = {"journalctl"}},
      {.name = "failed",
       .description = "List the node's failed units, each with when it failed and how.",
       .optional = true,
       .replaces = {"systemctl --failed"}},
      {.name = "reset-failed",
       .description = "Clear the failed state of a unit, or of every failed unit when none is named.",
       .properties = {{"unit", "the unit to clear; every failed unit when empty"}},
       .replaces = {"systemctl reset-failed"}},
      {.name = "wanted-by",
       .description = "Show what wants a unit: the targets and units whose wants directories link to it, for "
                      "the system and for the user.",
       .properties = {{"unit", "the unit, such as nginx.service"}},
       .replaces = {"systemctl list-dependencies --reverse", "systemctl show -p WantedBy",
                    "ls ~/.config/systemd/user/*.wants"}},
      {.name = "unlink-dangling",
       .description = "Remove the links to a unit from the wants directories, for the system and for the "
                      "user, once its file is gone and they point at nothing.",
       .properties = {{"unit", "the unit whose dangling links to remove"}},
       .replaces = {"rm ~/.config/systemd/user/*.wants/<unit>", "unlink /etc/systemd/system/*.wants/<unit>"}},
  });
}

std::vector<VerbRow> LoginShellVerbs() {
  return Rows({
      {.name = "execute",
       .description = "Run one command line in the node's login shell and answer its output and exit status.",
       .properties = {{"command", "the command line to run"}, {"directory", "the directory to run it in"}},
       .optional = true},
  });
}

std::vector<VerbRow> BackupVerbs() {
  return Rows({
      {.name = "backed-up",
       .description = "List the backups kept of this node's data: each snapshot with when it was taken and "
                      "what it holds.",
       .properties = {{"module", "only this module's data"}},
       .replaces = {"restic snapshots"}},
      {.name = "now",
       .description = "Back up this node's data now, without waiting for the next scheduled backup.",
       .properties = {{"module", "only this module's data"}},
       .replaces = {"restic backup"}},
      {.name = "restore",
       .description = "Restore a path from a snapshot to where it was backed up from.",
       .properties = {{"snapshot", "the snapshot to restore from"}, {"path", "the path to restore"}},
       .replaces = {"restic restore"}},
  });
}

}  // namespace orvel::catalogue

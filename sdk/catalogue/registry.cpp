// Assembling the registry from the seat rows and the verb tables.
#include "sdk/catalogue/registry.h"

#include <utility>

#include "sdk/catalogue/bar_block.h"
#include "sdk/catalogue/seat_row.h"
#include "sdk/catalogue/verb.h"
#include "sdk/catalogue/verb_tables.h"

namespace orvel::catalogue {
namespace {

// Assembles the registry from static rows. Each row becomes a Seat through seatOf, then gains the
// verbs and extras filed under its name; the engine's row and the graphical-session seats follow
// by their own routes. BuildVerbs can refuse a list, and the first refusal ends the assembly with
// its error. Assemble keeps one outcome for the whole program, while BuildRegistry makes a new
// registry at each call. Find then searches the finished seats by name.
Seat seatOf(const SeatRow& row) {
  Seat seat;
  seat.Name = row.name;
  seat.Scope = row.scope;
  seat.Replicated = row.replicated;
  seat.Delivers = row.delivers;
  seat.PulledByKind = row.pulledByKind;
  seat.Yields = row.yields;
  seat.HeldByTheEngine = row.heldByTheEngine;
  seat.Decision = row.decision;
  return seat;
}

Receivable receivableOf(const ReceivableRow& row) {
  Receivable r;
  r.Kind = row.kind;
  r.Comment = row.comment;
  r.Dirs = row.dirs;
  r.Offered = row.offered;
  // The shape is made just for rows that ask for it; others keep the default.
  if (row.barBlock) r.Shape = std::make_shared<const Shape>(BarBlockShape());
  return r;
}

// What the assembly sets on a fixed row besides its verbs.
struct RowExtras {
  std::vector<std::string> emits;
  std::vector<std::string> accepts;
  std::vector<ReceivableRow> receives;
  std::vector<SeatPath> paths;
};

// Keys must equal a fixed row's name exactly, as an entry that matches no row is passed over
// without an error. They are views of string literals, so they stay valid for the map's lifetime.
std::map<std::string_view, RowExtras> rowExtras(const Tables& tables) {
  const std::vector<std::string> buildAccepts = {"delivery", "check", "recheck"};
  return {
      {"orvel-conditions", {.emits = {"condition-raised", "condition-changed", "condition-cleared"}}},
      {"orvel-self-check", {.emits = {"checked"}}},
      {"orvel-healers", {.emits = {"healer-acted"}}},
      {"orvel-wants", {.emits = {"policy-changed"}}},
      {"orvel-hand-acts", {.emits = {"act-recorded"}}},
      {"orvel-enrolment", {.emits = tables.EnrolmentEvents}},
      {"orvel-artifact-sweep", {.emits = {"artifacts-gone"}}},
      {"node-build-go", {.accepts = buildAccepts}},
      {"node-build-node", {.accepts = buildAccepts}},
      {"node-build-image", {.accepts = buildAccepts}},
      {"node-hostname", {.paths = {{"/etc/hosts", ""}, {"/etc/hostname", ""}}}},
      {"node-hotkeys", {.receives = {{.kind = "trigger", .comment = "#"}}}},
      {"node-backup",
       {.receives = {{.kind = "backup", .comment = "#", .dirs = true},
                     {.kind = "data", .comment = "#", .dirs = true}}}},
      {"node-uplink", {.paths = {{"/etc/resolv.conf", "node-resolver"}}}},
      {"node-resolver", {.paths = {{"/etc/resolv.conf", ""}}}},
  };
}

}  // namespace

// Searches in registry order and returns the first match. The pointer leads into the registry's
// own vector, so it must not outlive the registry.
const Seat* Registry::Find(std::string_view name) const {
  for (const auto& seat : seats) {
    if (seat.Name == name) return &seat;
  }
  return nullptr;
}

Result<std::unique_ptr<Registry>> BuildRegistry() {
  // 1. The fixed tables and the patterns.
  const Tables& tables = GlobalTables();
  const Patterns& patterns = CompiledPatterns();

  // 2. Every verb list, each built once; the store, vault, config,
  // provisioner, hostname, intrusion-prevention and packet-filter lists are
  // the assembly's own.
  std::map<std::string_view, std::vector<VerbRow>> serves;
  // The key is the seat's name as its fixed row spells it. A second emplace under the same key
  // would be ignored and the first list kept, and a list under a name with no row is not used.
  serves.emplace("orvel-store", StoreVerbs());
  serves.emplace("orvel-vault", VaultVerbs());
  serves.emplace("orvel-config", ConfigVerbs());
  serves.emplace("orvel-provisioner", ProvisionerVerbs());
  serves.emplace("node-hostname", HostnameVerbs());
  serves.emplace("node-intrusion-prevention", IntrusionPreventionVerbs());
  serves.emplace("node-packet-filter", PacketFilterVerbs());
  serves.emplace("orvel-catalog", CatalogVerbs());
  serves.emplace("orvel-delivery", DeliveryVerbs());
  serves.emplace("orvel-placement", PlacementVerbs());
  serves.emplace("orvel-delivery-checker", CheckerVerbs());
  serves.emplace("orvel-conditions", ConditionsVerbs());
  serves.emplace("orvel-watchdogs", WatchdogsVerbs());
  serves.emplace("orvel-self-check", SelfCheckVerbs());
  serves.emplace("orvel-healers", HealersVerbs());
  serves.emplace("orvel-wants", WantsVerbs());
  serves.emplace("orvel-hand-acts", HandActsVerbs());
  serves.emplace("orvel-enrolment", EnrolmentVerbs());
  serves.emplace("orvel-artifact-sweep", ArtifactSweepVerbs());
  serves.emplace("node-build-go", BuildSeatVerbs("Go"));
  serves.emplace("node-build-node", BuildSeatVerbs("Node"));
  serves.emplace("node-build-image", BuildSeatVerbs("image"));
  serves.emplace("node-service-manager", ServiceManagerVerbs());
  serves.emplace("node-login-shell", LoginShellVerbs());
  serves.emplace("node-backup", BackupVerbs());
  serves.emplace("node-uplink", UplinkVerbs());
  serves.emplace("node-resolver", ResolverVerbs());
  serves.emplace("node-nfs-server", NfsServerVerbs());
  serves.emplace("node-mounts", MountsVerbs());
  serves.emplace("node-reads", ReadsVerbs());
  serves.emplace("node-files", FilesVerbs());
  std::vector<VerbRow> engineVerbs = EngineVerbs();
  std::vector<FullSeatRow> sessionSeats = GraphicalSessionSeats();

  // 3. The fixed rows with their verbs and extras, then the engine's row.
  auto registry = std::make_unique<Registry>();
  // Both pointers are borrowed; the registry does not own or free what they point to.
  registry->tables = &tables;
  registry->patterns = &patterns;
  std::vector<Seat>& seats = registry->seats;
  // The session seats were fetched beforehand so that their number is known here: 44 fixed rows, 1
  // engine row and 11 session seats make 56.
  seats.reserve(FixedSeatRows().size() + 1 + sessionSeats.size());
  auto extras = rowExtras(tables);
  for (const SeatRow& row : FixedSeatRows()) {
    Seat seat = seatOf(row);
    if (auto list = serves.find(row.name); list != serves.end()) {
      // Moving the list empties its map entry, so each name may occur once among the fixed rows. A
      // row without an entry simply serves no verbs.
      auto verbs = BuildVerbs(std::move(list->second));
      if (!verbs) return Fail(verbs.error());
      seat.Serves = std::move(*verbs);
    }
    if (auto extra = extras.find(row.name); extra != extras.end()) {
      seat.Emits = std::move(extra->second.emits);
      seat.Accepts = std::move(extra->second.accepts);
      // Receivables are converted one by one because the table's row type differs from the seat's.
      for (const auto& r : extra->second.receives) seat.Receives.push_back(receivableOf(r));
      seat.Paths = std::move(extra->second.paths);
    }
    seats.push_back(std::move(seat));
  }
  // The engine's row is outside the fixed rows, so an entry for it in the two maps would not be
  // looked up; its verbs and events are set here instead.
  Seat engine = seatOf(EngineSeatRow());
  auto verbs = BuildVerbs(std::move(engineVerbs));
  if (!verbs) return Fail(verbs.error());
  engine.Serves = std::move(*verbs);
  // This is a copy, as the tables are shared and constant.
  engine.Emits = tables.EngineEvents;
  seats.push_back(std::move(engine));

  // 4. The graphical-session seats, whole.
  for (FullSeatRow& whole : sessionSeats) {
    Seat seat = seatOf(whole.row);
    auto sessionVerbs = BuildVerbs(std::move(whole.serves));
    if (!sessionVerbs) return Fail(sessionVerbs.error());
    seat.Serves = std::move(*sessionVerbs);
    // Session seats bring verbs and receivables of their own; events, accepted kinds and paths are
    // not filled in for them.
    for (const auto& r : whole.receives) seat.Receives.push_back(receivableOf(r));
    // This must stay the last addition to seats. The span set next points into the vector's
    // storage, and a later push_back would leave it one seat short or, on reallocation, dangling.
    seats.push_back(std::move(seat));
  }

  // 5. The lists and sets beside the seats. Every pattern, settingRef,
  // stateName and unknownFieldText among them, was set in step 1; each
  // compiles when first matched against, as nothing here matches them.
  registry->defaultSeats = registry->seats;
  registry->aliases = {};
  registry->KindedBenches = {"channel", "intake"};
  return registry;
}

Result<const Registry*> Assemble() {
  // A static local is initialised once even when threads race, and the others wait for it. A
  // failure is kept just like a success, so later calls return the same error without a retry.
  static const Result<std::unique_ptr<Registry>> assembled = BuildRegistry();
  if (!assembled) return Fail(assembled.error());
  // The static keeps ownership; callers get a plain pointer and must not delete it.
  return assembled->get();
}

}  // namespace orvel::catalogue

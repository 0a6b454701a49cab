// The fixed rows of the registry: each seat's name, scope, provision, flags
// and the design records it rests on.
#include "sdk/catalogue/seat_row.h"

namespace orvel::catalogue {
namespace {

// Holds the registry's fixed rows and the engine's row as compile-time constants, and hands them
// out through two accessors that do no work of their own. FixedSeatRows returns a view and
// EngineSeatRow a reference into static storage, so callers may keep either for the life of the
// program. The rows are string_views over literals, so nothing is allocated and no start-up order
// matters. The engine's row stands outside the array, so a caller that wants all 45 has to take
// both. The string below is shared by the three node-build rows, which keeps their decisions the
// same.
constexpr std::string_view kBuildDecision = "kestrow/hq ADR 0525, ADR 0536, ADR 0553";

// The values are positional, in SeatRow's field order: name, scope, delivers, decision, then the
// flags replicated, pulledByKind, yields and heldByTheEngine. The build rows end in false, true,
// true, so they are pulled by kind and yield but are not replicated; the single true on
// orvel-dns-resolver means replicated. A flag inserted or moved in SeatRow would shift these
// values without a compile error, since they are all bools.
constexpr SeatRow kFixedRows[] = {
    {"orvel-store", "orvel", "postgres-database", "kestrow/hq ADR 0079"},
    {"orvel-broker", "orvel", "orvel-bus", "kestrow/hq ADR 0079"},
    {"orvel-vault", "orvel", "secret", "kestrow/hq ADR 0161"},
    {"orvel-config", "orvel", "", "kestrow/hq ADR 0348, ADR 0565"},
    {"orvel-provisioner", "orvel", "", "kestrow/hq ADR 0349"},
    {"orvel-artifact-store", "orvel", "artifact-store", "kestrow/hq ADR 0075"},
    {"orvel-catalog", "orvel", "", "kestrow/hq ADR 0604"},
    {"orvel-delivery", "orvel", "", "kestrow/hq ADR 0239"},
    {"orvel-placement", "orvel", "", "kestrow/hq ADR 0567"},
    {"orvel-delivery-checker", "orvel", "", "kestrow/hq ADR 0547"},
    {"orvel-conditions", "orvel", "", "kestrow/hq ADR 0564"},
    {"orvel-watchdogs", "orvel", "", "kestrow/hq ADR 0564"},
    {"orvel-self-check", "orvel", "", "kestrow/hq ADR 0564"},
    {"orvel-healers", "orvel", "", "kestrow/hq ADR 0564"},
    {"orvel-wants", "orvel", "", "kestrow/hq ADR 0565"},
    {"orvel-hand-acts", "orvel", "", "kestrow/hq ADR 0565"},
    {"orvel-enrolment", "orvel", "", "kestrow/hq ADR 0587"},
    {"orvel-artifact-sweep", "orvel", "", "kestrow/hq ADR 0571"},
    {"npm-package-registry", "orvel", "npm-package-registry", "kestrow/hq ADR 0109"},
    {"git", "orvel", "git", "kestrow/hq ADR 0111"},
    {"node-build-go", "node", "", kBuildDecision, false, true, true},
    {"node-build-node", "node", "", kBuildDecision, false, true, true},
    {"node-build-image", "node", "", kBuildDecision, false, true, true},
    {"orvel-dns-resolver", "orvel", "wildcard-resolution", "kestrow/hq ADR 0194, ADR 0223", true},
    {"node-hostname", "node", "", "kestrow/hq ADR 0199, ADR 0223"},
    {"node-intrusion-prevention", "node", "", "kestrow/hq ADR 0121"},
    {"node-packet-filter", "node", "", "kestrow/hq ADR 0121"},
    {"node-service-manager", "node", "", "kestrow/hq ADR 0177"},
    {"node-package-manager", "node", "", "kestrow/hq ADR 0207"},
    {"node-container-runtime", "node", "", "kestrow/hq ADR 0166, ADR 0207"},
    {"node-environment", "node", "", "kestrow/hq ADR 0203"},
    {"node-provisioner", "node", "", "kestrow/hq ADR 0349"},
    {"node-login-shell", "node", "", "kestrow/hq ADR 0204"},
    {"node-power", "node", "", "kestrow/hq ADR 0211"},
    {"node-hotkeys", "node", "", "kestrow/hq ADR 0212"},
    {"node-message-bus", "node", "", "kestrow/hq ADR 0215"},
    {"node-backup", "node", "", "kestrow/hq ADR 0214"},
    {"the-private-network", "node", "", "kestrow/hq ADR 0110"},
    {"node-uplink", "node", "", "kestrow/hq ADR 0117"},
    {"node-resolver", "node", "", "kestrow/hq ADR 0247"},
    {"node-nfs-server", "node", "", "kestrow/hq ADR 0263"},
    {"node-mounts", "node", "", "kestrow/hq ADR 0263"},
    {"node-reads", "node", "", "kestrow/hq ADR 0310"},
    {"node-files", "node", "", "kestrow/hq ADR 0394"},
};
// Adding or dropping a row stops the build until this count, and the one in the header, are
// brought into line.
static_assert(std::size(kFixedRows) == 44);

// The three false values are there to reach the fourth flag, heldByTheEngine, which no row of the
// array sets.
constexpr SeatRow kEngineRow = {"node-engine", "node", "", "kestrow/hq ADR 0563", false, false, false, true};

}  // namespace

std::span<const SeatRow> FixedSeatRows() { return kFixedRows; }

const SeatRow& EngineSeatRow() { return kEngineRow; }

}  // namespace orvel::catalogue

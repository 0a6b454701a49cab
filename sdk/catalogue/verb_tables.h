// The verb lists of the catalogue's seats, one function per seat (named
// after it), in the light form of VerbRow; the registry's assembly calls
// each once and builds their inputs. The files defining them are grouped by
// seat family.
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "sdk/catalogue/verb_row.h"

namespace orvel::catalogue {

// Seats the assembly writes itself (foundation_verbs.cpp, vault_verbs.cpp,
// network_verbs.cpp).
std::vector<VerbRow> StoreVerbs();
std::vector<VerbRow> VaultVerbs();
std::vector<VerbRow> ConfigVerbs();
std::vector<VerbRow> ProvisionerVerbs();
std::vector<VerbRow> HostnameVerbs();
std::vector<VerbRow> IntrusionPreventionVerbs();
std::vector<VerbRow> PacketFilterVerbs();

// Delivery family (delivery_verbs.cpp).
std::vector<VerbRow> CatalogVerbs();
std::vector<VerbRow> DeliveryVerbs();
std::vector<VerbRow> PlacementVerbs();
std::vector<VerbRow> CheckerVerbs();

// Health family (health_verbs.cpp).
std::vector<VerbRow> ConditionsVerbs();
std::vector<VerbRow> WatchdogsVerbs();
std::vector<VerbRow> SelfCheckVerbs();
std::vector<VerbRow> HealersVerbs();

// Operators' policy and acts (policy_verbs.cpp).
std::vector<VerbRow> WantsVerbs();
std::vector<VerbRow> HandActsVerbs();

// Nodes joining the orvel (enrolment_verbs.cpp).
std::vector<VerbRow> EnrolmentVerbs();

// Artifacts and their builds (artifact_verbs.cpp, build_seat_verbs.cpp).
std::vector<VerbRow> ArtifactSweepVerbs();
// The verbs of a build seat; `word` ("Go", "Node" or "image") names what it
// builds in the descriptions.
std::vector<VerbRow> BuildSeatVerbs(const std::string& word);

// The node's system (system_verbs.cpp).
std::vector<VerbRow> ServiceManagerVerbs();
std::vector<VerbRow> LoginShellVerbs();
std::vector<VerbRow> BackupVerbs();

// The node's network beyond the hostname and filters (network_verbs.cpp).
std::vector<VerbRow> UplinkVerbs();
std::vector<VerbRow> ResolverVerbs();

// Shared storage (storage_verbs.cpp).
std::vector<VerbRow> NfsServerVerbs();
std::vector<VerbRow> MountsVerbs();

// Files on a node (file_verbs.cpp). FilesVerbs starts from node-reads' six.
std::vector<VerbRow> ReadsVerbs();
std::vector<VerbRow> FilesVerbs();

// The node engine (engine_verbs.cpp).
std::vector<VerbRow> EngineVerbs();

}  // namespace orvel::catalogue

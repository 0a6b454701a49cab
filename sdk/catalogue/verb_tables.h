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
std::vector<VerbRow> storeVerbs();
std::vector<VerbRow> vaultVerbs();
std::vector<VerbRow> configVerbs();
std::vector<VerbRow> provisionerVerbs();
std::vector<VerbRow> hostnameVerbs();
std::vector<VerbRow> intrusionPreventionVerbs();
std::vector<VerbRow> packetFilterVerbs();

// Delivery family (delivery_verbs.cpp).
std::vector<VerbRow> catalogVerbs();
std::vector<VerbRow> deliveryVerbs();
std::vector<VerbRow> placementVerbs();
std::vector<VerbRow> checkerVerbs();

// Health family (health_verbs.cpp).
std::vector<VerbRow> conditionsVerbs();
std::vector<VerbRow> watchdogsVerbs();
std::vector<VerbRow> selfCheckVerbs();
std::vector<VerbRow> healersVerbs();

// Operators' policy and acts (policy_verbs.cpp).
std::vector<VerbRow> wantsVerbs();
std::vector<VerbRow> handActsVerbs();

// Nodes joining the orvel (enrolment_verbs.cpp).
std::vector<VerbRow> enrolmentVerbs();

// Artifacts and their builds (artifact_verbs.cpp, build_seat_verbs.cpp).
std::vector<VerbRow> artifactSweepVerbs();
// The verbs of a build seat; `word` ("Go", "Node" or "image") names what it
// builds in the descriptions.
std::vector<VerbRow> buildSeatVerbs(const std::string& word);

// The node's system (system_verbs.cpp).
std::vector<VerbRow> serviceManagerVerbs();
std::vector<VerbRow> loginShellVerbs();
std::vector<VerbRow> backupVerbs();

// The node's network beyond the hostname and filters (network_verbs.cpp).
std::vector<VerbRow> uplinkVerbs();
std::vector<VerbRow> resolverVerbs();

// Shared storage (storage_verbs.cpp).
std::vector<VerbRow> nfsServerVerbs();
std::vector<VerbRow> mountsVerbs();

// Files on a node (file_verbs.cpp). filesVerbs starts from node-reads' six.
std::vector<VerbRow> readsVerbs();
std::vector<VerbRow> filesVerbs();

// The node engine (engine_verbs.cpp).
std::vector<VerbRow> EngineVerbs();

}  // namespace orvel::catalogue

// The inputs that are not a plain object of text properties: the vault's
// two-step intake verbs and its nested arrays and objects, the config verb,
// and the inputs written by hand with nested objects, arrays of at least one
// item or no other properties allowed. Each is an InputBuilder that a table
// names in its VerbRow; those that build on the row take its properties,
// required names and switches from it.
//
// Pure functions; safe from any thread.
#pragma once

#include "sdk/catalogue/verb_row.h"

namespace orvel::catalogue {

// vaultIntake of the row's properties (accept, secret-ask, move-in).
Result<nlohmann::json> intakeInput(const VerbRow& row);
// vaultIntake of the row's properties, then withHolders (issued).
Result<nlohmann::json> issuedInput(const VerbRow& row);
// The row's schema with each of its lists an array of objects rather than
// of texts (own, move-asks).
Result<nlohmann::json> objectListsInput(const VerbRow& row);
// The row's schema with the object "tunnel" (enrolment-token).
Result<nlohmann::json> enrolmentTokenInput(const VerbRow& row);
// configInput of the row's properties (config).
Result<nlohmann::json> configVerbInput(const VerbRow& row);

// Written whole by hand; the row's own properties are not used.
Result<nlohmann::json> settleInput(const VerbRow& row);
Result<nlohmann::json> proposeInput(const VerbRow& row);
Result<nlohmann::json> redeemInput(const VerbRow& row);
Result<nlohmann::json> menuInput(const VerbRow& row);

}  // namespace orvel::catalogue

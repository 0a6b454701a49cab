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

// VaultIntake of the row's properties (accept, secret-ask, move-in).
Result<nlohmann::json> IntakeInput(const VerbRow& row);
// VaultIntake of the row's properties, then WithHolders (issued).
Result<nlohmann::json> IssuedInput(const VerbRow& row);
// The row's schema with each of its lists an array of objects rather than
// of texts (own, move-asks).
Result<nlohmann::json> ObjectListsInput(const VerbRow& row);
// The row's schema with the object "tunnel" (enrolment-token).
Result<nlohmann::json> EnrolmentTokenInput(const VerbRow& row);
// ConfigInput of the row's properties (config).
Result<nlohmann::json> ConfigVerbInput(const VerbRow& row);

// Written whole by hand; the row's own properties are not used.
Result<nlohmann::json> SettleInput(const VerbRow& row);
Result<nlohmann::json> ProposeInput(const VerbRow& row);
Result<nlohmann::json> RedeemInput(const VerbRow& row);
Result<nlohmann::json> MenuInput(const VerbRow& row);

}  // namespace orvel::catalogue

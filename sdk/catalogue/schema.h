// Building the JSON Schema objects of verbs' inputs: objects of text
// properties with required names and true/false switches, nested objects,
// lists of texts, restricted values, and the shared inputs of the vault's
// two-step intake verbs and of the config verb.
//
// A fault in a builder's names is a fault of the static tables; it comes
// back as an error whose text the program prints as it stops at start.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sdk/base/error.h"
#include "sdk/catalogue/verb_row.h"
#include "sdk/json/value.h"

namespace orvel::catalogue {

// {"type": "object", "properties": {...}, "required": [...]}: each property
// {"type": "string", "description": ...}, each switch also restricted to
// "true" and "false", "required" in the order given and left out when empty.
// Fails with "a switch that is not a property: " and the name.
Result<json::Value> Schema(const std::vector<Property>& properties, const std::vector<std::string>& required,
                           const std::vector<std::string>& switches);

// Adds to `schema`'s properties an object property `name` whose properties
// are `fields`, all required (sorted bytewise), with its description and
// "additionalProperties": false. `schema` must have "properties".
Result<json::Value> WithObject(json::Value schema, std::string_view name, std::string_view description,
                               const std::vector<Property>& fields);

// Turns each of `names` into {"type": "array", "items": {"type": "string"}}
// keeping its description. Fails with "a list that is not a property: " and
// the name.
Result<json::Value> Listed(json::Value schema, const std::vector<std::string>& names);

// Restricts `property` to `values`. Fails with "an enum that is not a
// property: " and the name.
Result<json::Value> WithEnum(json::Value schema, std::string_view property, const std::vector<std::string>& values);

// The input of a two-step intake verb of the vault: the first step's
// properties plus "call" and "sealed" for the second, none required.
Result<json::Value> VaultIntake(const std::vector<Property>& firstStep);

// Adds "holders", the list of the nodes and modules that hold what the
// vault's issued verb records.
Result<json::Value> WithHolders(json::Value schema);

// The config verb's input: the schema of `properties`, none required, with
// "value" taking any JSON value and "limit" a number.
Result<json::Value> ConfigInput(const std::vector<Property>& properties);

}  // namespace orvel::catalogue

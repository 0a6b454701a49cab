// VerbRow: a verb as the seat tables write it (name, description, text
// properties, required names, switches and the shell commands it replaces),
// before its input schema is built. The tables are written in this light
// form so that the many table files compile without the JSON library; the
// registry's assembly turns each row into a Verb.
//
// Plain data; the build functions are pure and safe from any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "sdk/base/error.h"

namespace orvel::catalogue {

struct Verb;

// One text property of an input: its name and its description, both texts
// the tables write out, which live as long as the process. The schema holds
// its own copies; a row copies only the pointers, so the tables' nested
// lists cost no text copies at start.
struct Property {
  const char* name = "";
  const char* description = "";
};

struct VerbRow;

// Builds a verb's input from its row, for inputs that are not a plain object
// of text properties.
using InputBuilder = Result<nlohmann::json> (*)(const VerbRow& row);

struct VerbRow {
  std::string name{};
  std::string description{};
  std::vector<Property> properties{};
  // Required names, in the order the schema lists them.
  std::vector<std::string> required{};
  // Properties restricted to "true" and "false".
  std::vector<std::string> switches{};
  // Properties made lists of texts.
  std::vector<std::string> lists{};
  // A property restricted to enumValues, when not empty.
  std::string enumProperty{};
  std::vector<std::string> enumValues{};
  // When set, builds the input instead of the plain schema of the above.
  InputBuilder input = nullptr;
  bool optional = false;
  std::vector<std::string> replaces{};
};

// The rows of a table, moved into a vector: a braced list would copy every
// row, each with its lists, once more at start. Tables write
// `return Rows({{.name = ...}, ...});`.
template <std::size_t N>
std::vector<VerbRow> Rows(VerbRow (&&rows)[N]) {
  return std::vector<VerbRow>(std::make_move_iterator(rows), std::make_move_iterator(rows + N));
}

// Whether the row's switches, lists and enum name its properties: fails with
// "a switch that is not a property: ", "a list that is not a property: " or
// "an enum that is not a property: " and the name (a fault of the tables
// themselves), without building the input.
Error CheckInputNames(const VerbRow& row);

// The input of a row: `row.input(row)` when set, otherwise the schema of its
// properties, required names and switches, with its lists and enum applied.
Result<nlohmann::json> BuildInput(const VerbRow& row);

// The verb of a row: the row's texts are moved into the verb, and the row
// is kept for its input, built when first read (verb_input.h); the verbs of
// one table share one block of rows. Fails only for a row whose names do
// not match its properties (CheckInputNames).
Result<Verb> BuildVerb(VerbRow&& row);
Result<std::vector<Verb>> BuildVerbs(std::vector<VerbRow>&& rows);

}  // namespace orvel::catalogue

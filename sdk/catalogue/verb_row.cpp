// Turning the tables' verb rows into verbs.
#include "sdk/catalogue/verb_row.h"

#include "sdk/catalogue/schema.h"
#include "sdk/catalogue/verb.h"

namespace orvel::catalogue {
namespace {

// The order matters: Schema makes the text properties, and Listed and WithEnum then rework that
// result. A failed step leaves its error in `input`, so the later ones are skipped and the error
// is returned.
Result<json::Value> plainInput(const VerbRow& row) {
  auto input = Schema(row.properties, row.required, row.switches);
  if (input && !row.lists.empty()) input = Listed(std::move(*input), row.lists);
  if (input && !row.enumProperty.empty()) input = WithEnum(std::move(*input), row.enumProperty, row.enumValues);
  return input;
}

}  // namespace

Result<Verb> BuildVerb(VerbRow&& row) {
  // The input is built before any text is moved out, because the builder reads the row.
  auto input = row.input != nullptr ? row.input(row) : plainInput(row);
  if (!input) return Fail(input.error());
  return Verb{
      .Name = std::move(row.name),
      .Description = std::move(row.description),
      .Input = std::move(*input),
      .Output = json::Value(),
      .Optional = row.optional,
      .Replaces = std::move(row.replaces),
  };
}

Result<std::vector<Verb>> BuildVerbs(std::vector<VerbRow>&& rows) {
  std::vector<Verb> verbs;
  verbs.reserve(rows.size());
  for (auto& row : rows) {
    // One failing row fails the whole list; no partial result is returned.
    auto verb = BuildVerb(std::move(row));
    if (!verb) return Fail(verb.error());
    verbs.push_back(std::move(*verb));
  }
  return verbs;
}

}  // namespace orvel::catalogue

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

bool isProperty(const VerbRow& row, std::string_view name) {
  for (const auto& p : row.properties) {
    if (name == p.name) return true;
  }
  return false;
}

}  // namespace

Error CheckInputNames(const VerbRow& row) {
  for (const auto& s : row.switches) {
    if (!isProperty(row, s)) return Error::New("a switch that is not a property: " + s);
  }
  for (const auto& l : row.lists) {
    if (!isProperty(row, l)) return Error::New("a list that is not a property: " + l);
  }
  if (row.input == nullptr && !row.enumProperty.empty() && !isProperty(row, row.enumProperty)) {
    return Error::New("an enum that is not a property: " + row.enumProperty);
  }
  return Error();
}

Result<json::Value> BuildInput(const VerbRow& row) { return row.input != nullptr ? row.input(row) : plainInput(row); }

namespace {

// The verb of a row kept in its table: the row's texts move into the verb,
// its input stays in the row.
Result<Verb> verbOf(std::shared_ptr<VerbRow> row) {
  if (Error err = CheckInputNames(*row)) return Fail(err);
  Verb verb{
      .Name = std::move(row->name),
      .Description = std::move(row->description),
      .Input = {},
      .Output = json::Value(),
      .Optional = row->optional,
      .Replaces = std::move(row->replaces),
  };
  verb.Input = VerbInput(std::shared_ptr<const VerbRow>(std::move(row)));
  return verb;
}

}  // namespace

Result<Verb> BuildVerb(VerbRow&& row) { return verbOf(std::make_shared<VerbRow>(std::move(row))); }

Result<std::vector<Verb>> BuildVerbs(std::vector<VerbRow>&& rows) {
  // One block holds the table's rows; each verb points into it.
  auto table = std::make_shared<std::vector<VerbRow>>(std::move(rows));
  std::vector<Verb> verbs;
  verbs.reserve(table->size());
  for (auto& row : *table) {
    auto verb = verbOf(std::shared_ptr<VerbRow>(table, &row));
    if (!verb) return Fail(verb.error());
    verbs.push_back(std::move(*verb));
  }
  return verbs;
}

}  // namespace orvel::catalogue

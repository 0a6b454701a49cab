// Verb: one verb that a seat of the catalogue serves, with the JSON Schema of
// its input, and its JSON form.
//
// Verbs are plain data: built once when the registry is assembled and only
// read afterwards, by any number of threads at once (an input's value is
// built on its first reading, verb_input.h).
#pragma once

#include <string>
#include <vector>

#include "sdk/catalogue/verb_input.h"
#include "sdk/json/value.h"

namespace orvel::catalogue {

struct Verb {
  // Unique within its seat; the same name may stand in several seats.
  std::string Name;
  // What the verb does, for the operator, in one or more sentences.
  std::string Description;
  // The JSON Schema object of the verb's arguments (Input.Value()); null or
  // an empty object when it has none.
  VerbInput Input;
  // Same form as Input; empty in every verb of the registry.
  json::Value Output;
  // A holder of the seat need not serve this verb. Never written.
  bool Optional = false;
  // The shell commands the verb stands in for, such as "systemctl status".
  std::vector<std::string> Replaces;
};

// Appends the verb's members to an object being written: "name", then
// "description", "input", "output" and "replaces", each left out when empty.
// `first` tells whether no member has been written yet and is updated, so a
// caller may add members of its own after these.
void WriteVerbMembers(std::string& out, const Verb& verb, bool& first);

// The verb's JSON form, compact, in the system's output form.
std::string VerbJson(const Verb& verb);

}  // namespace orvel::catalogue

// Reading a JSON object whose keys are all known: the reading that refuses a
// manifest record's unknown keys, as the Go peers' DisallowUnknownFields
// does, with the same "json: unknown field" message.
//
// Pure functions; safe from any thread.
#pragma once

#include <functional>
#include <initializer_list>
#include <string_view>

#include "sdk/base/error.h"

namespace orvel::catalogue {

// One known key and the reader of its member's raw text (never called for a
// null member, which leaves the field as it was).
struct KnownField {
  std::string_view key;
  std::function<Error(std::string_view raw)> read;
};

// Reads `raw` as an object. Each member goes, in document order, to the
// field whose key it equals without regard to ASCII letter case; a member no
// field knows is refused with "json: unknown field %q". The first fault in
// document order is returned; a text that is not an object fails with the
// JSON reader's message.
Error ReadKnownFields(std::string_view raw, std::initializer_list<KnownField> fields);

}  // namespace orvel::catalogue

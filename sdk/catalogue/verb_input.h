// VerbInput: the JSON Schema of a verb's input, kept as the light row it is
// written from (verb_row.h) and built into a JSON value only when it is first
// read. A program assembles the whole registry at start and reads hardly
// any input afterwards, so the value trees are not built at start.
//
// Thread safety: Value() may be called from any number of threads at once;
// the first builds the value, the others wait for it. Copies share the value.
#pragma once

#include <memory>
#include <mutex>

#include "sdk/catalogue/verb_row.h"
#include "sdk/json/value.h"

namespace orvel::catalogue {

class VerbInput {
 public:
  // No input: a null value.
  VerbInput() = default;
  // An input given whole.
  VerbInput(json::Value value);  // NOLINT(google-explicit-constructor): reads as the value it holds
  // The input of `row` (its texts besides the input's own need not be kept),
  // built when first read. The row's names must have passed CheckInputNames.
  static VerbInput Of(VerbRow row);

  // The schema; null when there is none.
  const json::Value& Value() const;
  bool operator==(const VerbInput& other) const { return Value() == other.Value(); }

 private:
  struct State {
    std::once_flag built;
    VerbRow row;
    bool fromRow = false;
    json::Value value;
  };
  std::shared_ptr<State> state_;
};

}  // namespace orvel::catalogue

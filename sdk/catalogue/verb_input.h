// VerbInput: the JSON Schema of a verb's input, kept as the light row it is
// written from (verb_row.h) and built into a JSON value only when it is first
// read. A program assembles the whole registry at start and reads hardly
// any input afterwards, so no value tree is built at start; the rows of one
// table stay in one block that the table's verbs share.
//
// Thread safety: Value() may be called from any number of threads at once;
// the first builds the value, under a lock that every input shares, and
// the others see it built. The value stays until the input is destroyed.
#pragma once

#include <atomic>
#include <memory>

#include "sdk/catalogue/verb_row.h"
#include "sdk/json/value.h"

namespace orvel::catalogue {

class VerbInput {
 public:
  // No input: a null value.
  VerbInput() = default;
  // An input given whole.
  VerbInput(json::Value value);  // NOLINT: reads as the value it holds
  // The input of `row`, built when first read; `row` keeps what it points
  // at alive. The row's names must have passed CheckInputNames.
  explicit VerbInput(std::shared_ptr<const VerbRow> row) : row_(std::move(row)) {}
  VerbInput(const VerbInput& other);
  VerbInput(VerbInput&& other) noexcept;
  VerbInput& operator=(VerbInput other) noexcept;
  ~VerbInput();

  // The schema; null when there is none.
  const json::Value& Value() const;
  bool operator==(const VerbInput& other) const { return Value() == other.Value(); }

 private:
  std::shared_ptr<const VerbRow> row_;
  mutable std::atomic<json::Value*> value_{nullptr};  // owned; built from row_ when null
};

}  // namespace orvel::catalogue

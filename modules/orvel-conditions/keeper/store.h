// Store: the kept-state operations the conditions keeper uses, one call per
// operation, each naming the state it acts on. The program maps them onto
// the module runtime's kept states; tests use MemoryStore.
//
// The shapes follow stdio::KeptState: values are JSON texts, revisions are
// the runtime's, and every compare-and-set conflict counts as
// stdio::ErrChanged (is(err, ErrChanged)). Implementations must be safe for
// any number of threads calling at once; the keeper never holds its own
// lock across a Store call.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/base/error.h"
#include "sdk/stdio/session.h"
#include "sdk/stdio/state.h"

namespace orvel::conditions {

// What a compare-and-set conflict counts as.
inline const Error& ErrChanged = stdio::ErrChanged;

class Store {
 public:
  virtual ~Store() = default;

  // The entry of `key` in `state` (its value's JSON text and revision), or
  // none when the key has no value. A stored JSON null is an entry.
  virtual Result<std::optional<stdio::StateEntry>> Get(std::string_view state, std::string_view key) = 0;

  // The keys of `state`, in ascending order.
  virtual Result<std::vector<std::string>> Keys(std::string_view state) = 0;

  // Writes a key that has no value yet; refused with ErrChanged when it has
  // one. Gives the new revision.
  virtual Result<std::uint64_t> Create(std::string_view state, std::string_view key, const stdio::JsonText& value) = 0;

  // Create with a time to live, after which the runtime removes the key
  // (and reports an "expire"); refused with ErrChanged when it has a value.
  virtual Error CreateTTL(std::string_view state, std::string_view key, const stdio::JsonText& value,
                          std::chrono::nanoseconds ttl) = 0;

  // Compare-and-set: writes `value` only while `revision` is the key's
  // latest; refused with ErrChanged otherwise (also when the key has no
  // value). Gives the new revision.
  virtual Result<std::uint64_t> Update(std::string_view state, std::string_view key, const stdio::JsonText& value,
                                       std::uint64_t revision) = 0;

  // Removes the key. With `revision`, only while that is the key's latest;
  // refused with ErrChanged otherwise (also when the key has no value), so
  // that what another writer wrote since is left alone. Without it, the key
  // goes whatever its revision.
  virtual Error Delete(std::string_view state, std::string_view key, std::optional<std::uint64_t> revision) = 0;
};

}  // namespace orvel::conditions

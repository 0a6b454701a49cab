// KeptState: a handle naming one kept state of the runtime, and its
// operations, each one request over the current session.
//
// A name without a dot names one of the module's own states; a module's
// name, "." and a state's name names another module's. Handles are plain
// values; any task may use any handle at any time after Served(), and calls
// run at once, each waiting on its own request. Nothing is cached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/base/error.h"
#include "sdk/busretry/busretry.h"
#include "sdk/json/raw.h"
#include "sdk/json/value.h"
#include "sdk/stdio/session.h"

namespace orvel::stdio {

// One key's entry as the runtime reports it.
struct StateEntry {
  std::string Key;
  json::Raw Value;
  std::uint64_t Revision = 0;
};

inline constexpr Duration kStateTimeout = std::chrono::seconds(30);

class KeptState {
 public:
  explicit KeptState(std::string name, busretry::Options retry = {})
      : name_(std::move(name)), retry_(std::move(retry)) {}

  const std::string& name() const { return name_; }

  // The entry of `key`, or none when the key has no value.
  Result<std::optional<StateEntry>> Get(std::string_view key) const;
  Result<std::vector<std::string>> Keys() const;
  // Refused (counting as ErrChanged) when the key has a value already.
  Result<std::uint64_t> Create(std::string_view key, const json::Value& value) const;
  Result<std::uint64_t> Create(std::string_view key, const JsonText& value) const;
  // Create with a lifetime: "ttl_seconds" is `ttl` in whole seconds, at least 1.
  Result<std::uint64_t> CreateTTL(std::string_view key, const json::Value& value, Duration ttl) const;
  Result<std::uint64_t> CreateTTL(std::string_view key, const JsonText& value, Duration ttl) const;
  // Compare-and-set: refused (counting as ErrChanged) when `revision` is no
  // longer the key's latest.
  Result<std::uint64_t> Update(std::string_view key, const json::Value& value, std::uint64_t revision) const;
  Result<std::uint64_t> Update(std::string_view key, const JsonText& value, std::uint64_t revision) const;
  // Removes the key. With `revision`, only while that is the key's latest:
  // refused (counting as ErrChanged) otherwise, and when the key has no
  // value. Without it, whatever stands goes. A runtime that does not read
  // the revision deletes whatever stands either way.
  Error Delete(std::string_view key, std::optional<std::uint64_t> revision = std::nullopt) const;
  // Follows the changes of the state (of `key` alone when not empty).
  Error Watch(std::string_view key, ChangeHandler handle) const;

  // The whole seconds sent for a lifetime.
  static std::int64_t TtlSeconds(Duration ttl);

 private:
  // The common path of every operation. `value` is the value's JSON text
  // when the operation writes one.
  Result<json::Raw> ask(std::string_view verb, std::string_view key, const std::string* value,
                        std::optional<std::uint64_t> revision, std::optional<std::int64_t> ttlSeconds) const;
  Result<std::uint64_t> written(Result<json::Raw> raw) const;

  std::string name_;
  busretry::Options retry_;
};

}  // namespace orvel::stdio

// Each Store operation is the kept state's own operation of the same name.
#include "modules/orvel-conditions/program/runtime_store.h"

#include "sdk/stdio/state.h"

namespace orvel::conditions {

namespace {
// Passes the keeper's store calls on to the kept state named by their first argument. StateOf
// builds a new handle from a copy of the name for each call, and nothing is held between calls, so
// concurrent calls share nothing here.
stdio::KeptState StateOf(std::string_view name) { return stdio::KeptState(std::string(name)); }
}  // namespace

Result<std::optional<stdio::StateEntry>> RuntimeStore::Get(std::string_view state, std::string_view key) {
  return StateOf(state).Get(key);
}

Result<std::vector<std::string>> RuntimeStore::Keys(std::string_view state) { return StateOf(state).Keys(); }

Result<std::uint64_t> RuntimeStore::Create(std::string_view state, std::string_view key, const stdio::JsonText& value) {
  return StateOf(state).Create(key, value);
}

Error RuntimeStore::CreateTTL(std::string_view state, std::string_view key, const stdio::JsonText& value,
                              std::chrono::nanoseconds ttl) {
  // The caller gets only an Error, so what a success carries is dropped and an empty Error means
  // written.
  auto written = StateOf(state).CreateTTL(key, value, ttl);
  return written ? Error() : written.error();
}

Result<std::uint64_t> RuntimeStore::Update(std::string_view state, std::string_view key, const stdio::JsonText& value,
                                           std::uint64_t revision) {
  return StateOf(state).Update(key, value, revision);
}

Error RuntimeStore::Delete(std::string_view state, std::string_view key, std::optional<std::uint64_t> revision) {
  // Without the revision a clear's delete would be unconditional and could remove a raise written
  // after its null.
  return StateOf(state).Delete(key, revision);
}

}  // namespace orvel::conditions

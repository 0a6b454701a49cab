// RuntimeStore: the keeper's Store on the module runtime's kept states, one
// kept-state request per operation. Safe from any number of threads.
#pragma once

#include "modules/orvel-conditions/keeper/store.h"

namespace orvel::conditions {

class RuntimeStore : public Store {
 public:
  Result<std::optional<stdio::StateEntry>> Get(std::string_view state, std::string_view key) override;
  Result<std::vector<std::string>> Keys(std::string_view state) override;
  Result<std::uint64_t> Create(std::string_view state, std::string_view key, const stdio::JsonText& value) override;
  Error CreateTTL(std::string_view state, std::string_view key, const stdio::JsonText& value,
                  std::chrono::nanoseconds ttl) override;
  Result<std::uint64_t> Update(std::string_view state, std::string_view key, const stdio::JsonText& value,
                               std::uint64_t revision) override;
  Error Delete(std::string_view state, std::string_view key, std::optional<std::uint64_t> revision) override;
};

}  // namespace orvel::conditions

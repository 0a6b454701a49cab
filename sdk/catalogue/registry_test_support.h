// Helpers shared by the registry's tests: the assembled registry with its
// seats and verbs by name, and short forms for comparing JSON values and
// lists of names.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "sdk/catalogue/registry.h"

namespace orvel::catalogue {

inline json::Value ParseJson(std::string_view text) { return *json::Parse(text); }

// Whether `got` is the JSON value `want` spells.
inline ::testing::AssertionResult JsonIs(const json::Value& got, std::string_view want) {
  auto wanted = json::Parse(want);
  if (!wanted) return ::testing::AssertionFailure() << "not JSON: " << want;
  if (got == *wanted) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got.dump() << " is not " << wanted->dump();
}

inline std::string Joined(const std::vector<std::string>& texts, std::string_view sep) {
  std::string out;
  for (const auto& t : texts) {
    if (!out.empty()) out += sep;
    out += t;
  }
  return out;
}

// The names of an input's properties, sorted and joined by spaces.
inline std::string PropertyNames(const json::Value& input) {
  std::vector<std::string> names;
  for (const auto& [name, p] : input["properties"].items()) names.push_back(name);
  return Joined(names, " ");
}

// An input's required names in order, joined by spaces.
inline std::string RequiredOf(const json::Value& input) {
  std::vector<std::string> names;
  if (input.contains("required")) {
    for (const auto& r : input["required"]) names.push_back(r.get<std::string>());
  }
  return Joined(names, " ");
}

class RegistryTest : public ::testing::Test {
 protected:
  static const Registry& registry() {
    auto assembled = Assemble();
    EXPECT_TRUE(assembled) << assembled.error().text();
    return **assembled;
  }
  static const Seat& seat(std::string_view name) {
    const Seat* s = registry().Find(name);
    EXPECT_NE(s, nullptr) << name;
    return *s;
  }
  static const Verb& verb(std::string_view seatName, std::string_view verbName) {
    for (const auto& v : seat(seatName).Serves) {
      if (v.Name == verbName) return v;
    }
    ADD_FAILURE() << seatName << " serves no " << verbName;
    static const Verb none;
    return none;
  }
};

}  // namespace orvel::catalogue

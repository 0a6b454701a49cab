// The digest of a placed module against golden vectors that
// testdata/digest-golden.js makes, at test time, with an independent writer
// of the JSON form: the digest must be byte-exact with the one the node
// key's writer computes.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/base/testing/ok.h"
#include "sdk/delivery/placement.h"

namespace orvel::delivery {
namespace {

struct Golden {
  std::string name;
  std::string input;  // a placed module's JSON bytes
  std::string form;   // its JSON form
  std::string digest;
};

std::string fromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Runs a command; its standard output, or nothing when it did not exit 0.
std::optional<std::string> run(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

std::vector<Golden> goldens() {
  std::vector<Golden> out;
  auto printed = run("node " ORVEL_DELIVERY_TESTDATA "/digest-golden.js");
  if (!printed) return out;
  std::istringstream lines(*printed);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    std::string field;
    while (std::getline(parts, field, '\t')) fields.push_back(field);
    if (fields.size() != 4) continue;
    out.push_back({fields[0], fromHex(fields[1]), fromHex(fields[2]), fields[3]});
  }
  return out;
}

TEST(DigestGolden, MatchesAnIndependentWriterOfTheJsonForm) {
  ASSERT_TRUE(run("node --version >/dev/null 2>&1"))
      << "node (v20 or later) must be on PATH: it makes the golden digests from testdata/digest-golden.js";
  auto cases = goldens();
  ASSERT_GE(cases.size(), 14u) << "testdata/digest-golden.js printed too few cases";
  for (const Golden& g : cases) {
    // Read the placed module the way the assembler does: inside a module key.
    auto module = DecodePlacementModule(R"({"v":1,"node":"alpha","placed":)" + g.input + "}");
    ASSERT_OK(module) << g.name << ": " << module.error().text();
    EXPECT_EQ(Encode(module->Placed), g.form) << g.name;
    EXPECT_EQ(module->Placed.Digest(), g.digest) << g.name;
  }
}

}  // namespace
}  // namespace orvel::delivery

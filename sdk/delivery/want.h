// Want: what the delivery assigner wants one node to run for one module
// (kept in the assigner's state "wants" under "want.<node>.<module part>"),
// its key and the checks a want passes before anyone acts on it.
//
// Records are plain data; the functions are pure and safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/base/error.h"
#include "sdk/json/raw.h"

namespace orvel::delivery {

struct Want {
  std::int64_t V = 0;     // "v": the record version
  std::string FP;         // "fp": the fingerprint wanted
  std::string Composed;   // "composed": the digest of the one composition allowed
  bool Removed = false;   // "removed": the module is wanted off the node
  std::string Newest;     // "newest": the newest fingerprint when held back from it
  std::int64_t Rule = 0;  // "rule": the rule holding the want back
  std::string Backup;     // "backup": "again", "skip" or empty
  std::string Words;      // "words": carried, not checked
  bool Put = false;       // "put": the want comes from a put
  bool Hold = false;      // "hold": the put holds the want
  std::string Yes;        // "yes": the composition digest a yes allows
  std::string Release;    // "release": the release the yes was given for
  bool Self = false;      // "self": the node composes the module itself

  friend bool operator==(const Want&, const Want&) = default;
};

// The node and module of a want key.
struct WantKey {
  std::string node;
  std::string module;
};

// Reads "want.<node>.<module part>". Every failure is
// "delivery: \"<key>\" is not a want key, want.<node>.<module>".
Result<WantKey> ParseWantKey(std::string_view key);

// The version rule, the reading and the want's check; on failure no part of
// the want is handed out.
Result<Want> DecodeWant(std::string_view bytes);

// The rules a want must pass, in order; the first failing one is answered.
// For this package's decoder.
Error Check(const Want& want);

}  // namespace orvel::delivery

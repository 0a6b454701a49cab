// The catalogue's compiled name patterns: shares' targets, config and setting
// references inside texts, manifest keys, volume mounts, directory
// references, data headers, safe paths, names, identities, owners and the
// JSON reader's unknown-field message.
//
// Each pattern is compiled once, when it is first matched against (nothing
// at start consults them, and a compile depends on nothing but the text);
// the first use compiles under a once-guard, and RE2 objects are safe to
// use from many threads at once, so the shared Patterns may be matched
// against concurrently without locking.
#pragma once

#include <memory>
#include <mutex>

#include <re2/re2.h>

namespace orvel::catalogue {

// One pattern's text, compiled on first use and kept; it stands for its
// compiled RE2 wherever one is taken.
class Pattern {
 public:
  explicit Pattern(const char* text) : text_(text) {}
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  const RE2& compiled() const;
  operator const RE2&() const { return compiled(); }  // NOLINT: matched as an RE2

 private:
  const char* text_;
  mutable std::once_flag once_;
  mutable std::unique_ptr<const RE2> re_;
};

struct Patterns {
  Patterns();
  Patterns(const Patterns&) = delete;
  Patterns& operator=(const Patterns&) = delete;

  // Whether every pattern compiled.
  bool ok() const;

  // A share's target: a lower-case name, or "seat:" and one.
  const Pattern shareTarget;
  // "${config:KEY}" inside a text; group 1 is the key.
  const Pattern configRef;
  // "${setting:NAME}" inside a text; group 1 is the setting.
  const Pattern settingRef;
  // The JSON key "takes-config" with its colon.
  const Pattern takesConfigKey;
  // The JSON key "takes-settings" with its colon.
  const Pattern takesSettingsKey;
  // A volume mount: source (a plain path, or a dir or access reference with
  // an optional rest), target, and options after a further colon.
  const Pattern volumeMount;
  // A directory reference alone; group 1 is the directory's name.
  const Pattern dirPlain;
  // A header line naming a module; group 1 is the module.
  const Pattern dataModuleHeader;
  // An absolute path without white space, quotes, backslash, "$" or "`".
  const Pattern dataSafePath;
  // Lower-case names of letters, digits and hyphens, not led by a hyphen.
  const Pattern eventName;
  const Pattern memberRest;
  const Pattern stateKeyName;
  const Pattern stateName;
  // Each run of characters an identity cannot hold.
  const Pattern identityUnusable;
  // An owner as user number and group number.
  const Pattern ownerShape;
  // The JSON reader's message for an unknown field; group 1 is the field.
  const Pattern unknownFieldText;
};

// The patterns, each compiled on its first use (thread-safe) and never changed.
const Patterns& CompiledPatterns();

}  // namespace orvel::catalogue

// The catalogue's compiled name patterns: shares' targets, config and setting
// references inside texts, manifest keys, volume mounts, directory
// references, data headers, safe paths, names, identities, owners and the
// JSON reader's unknown-field message.
//
// Compiled once; RE2 objects are safe to use from many threads at once, so
// the shared Patterns may be matched against concurrently without locking.
#pragma once

#include <re2/re2.h>

namespace orvel::catalogue {

struct Patterns {
  Patterns();
  Patterns(const Patterns&) = delete;
  Patterns& operator=(const Patterns&) = delete;

  // Whether every pattern compiled.
  bool ok() const;

  // A share's target: a lower-case name, or "seat:" and one.
  const RE2 shareTarget;
  // "${config:KEY}" inside a text; group 1 is the key.
  const RE2 configRef;
  // "${setting:NAME}" inside a text; group 1 is the setting.
  const RE2 settingRef;
  // The JSON key "takes-config" with its colon.
  const RE2 takesConfigKey;
  // The JSON key "takes-settings" with its colon.
  const RE2 takesSettingsKey;
  // A volume mount: source (a plain path, or a dir or access reference with
  // an optional rest), target, and options after a further colon.
  const RE2 volumeMount;
  // A directory reference alone; group 1 is the directory's name.
  const RE2 dirPlain;
  // A header line naming a module; group 1 is the module.
  const RE2 dataModuleHeader;
  // An absolute path without white space, quotes, backslash, "$" or "`".
  const RE2 dataSafePath;
  // Lower-case names of letters, digits and hyphens, not led by a hyphen.
  const RE2 eventName;
  const RE2 memberRest;
  const RE2 stateKeyName;
  const RE2 stateName;
  // Each run of characters an identity cannot hold.
  const RE2 identityUnusable;
  // An owner as user number and group number.
  const RE2 ownerShape;
  // The JSON reader's message for an unknown field; group 1 is the field.
  const RE2 unknownFieldText;
};

// The patterns, compiled on first use (thread-safe) and never changed.
const Patterns& CompiledPatterns();

}  // namespace orvel::catalogue

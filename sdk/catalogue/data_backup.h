// DataBackup: how a data item of a manifest is backed up: "copy" (its files
// are copied), "none", or {dump, into}: the command that dumps it and where
// the dump goes.
//
// A plain value; one thread at a time may change it, many may read it.
#pragma once

#include <string>
#include <string_view>

#include "sdk/base/error.h"

namespace orvel::catalogue {

struct DataBackup {
  bool Copy = false;
  bool None = false;
  std::string Dump{};
  std::string Into{};

  // Whether the item is backed up by a dump rather than copied or left out.
  bool IsDump() const { return !Copy && !None; }

  // "copy" when Copy is set, else "none" when None is set, else
  // {"dump": Dump, "into": Into} with both members always written.
  std::string MarshalJson() const;

  // Reads the texts "copy" and "none", refuses any other text (null reads as
  // the empty text), and reads any other value as an object of "dump" and
  // "into", refusing keys it does not know: the error then carries an
  // UnknownFieldError naming the key. Keys match without regard to letter
  // case. On failure the record is left as it was.
  Error UnmarshalJson(std::string_view raw);

  friend bool operator==(const DataBackup&, const DataBackup&) = default;
};

}  // namespace orvel::catalogue

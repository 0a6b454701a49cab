// Homes: where each kind of condition comes from, the source whose findings
// raise it and the observer that raises it now, and which kinds ended with
// the controller ("carried": no observer will withdraw them, so the keeper
// clears them at start). Only Carried changes what the keeper does; the
// other fields describe the kind.
//
// The built-in table is built once and never changed; any thread may read
// it at any time.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace orvel::conditions {

struct Home {
  std::string Source;       // the short code of the source whose findings raise the kind
  bool Controller = false;  // descriptive: the controller once raised the kind
  std::string Observer;     // the observer module that raises it now; empty when none does
  bool Carried = false;     // ended with the controller: no observer raises it any more
  bool Replaced = false;    // descriptive: another check took its place
  std::string Why;          // why the kind ended, where that is known

  friend bool operator==(const Home&, const Home&) = default;
};

using HomeTable = std::map<std::string, Home, std::less<>>;

// The 88 kinds the orvel knows, by kind.
const HomeTable& BuiltInHomes();

}  // namespace orvel::conditions

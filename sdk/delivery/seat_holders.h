// Seat holders: the assigner's record of which modules hold a seat, and on
// which node each runs (its state "seat-holders", one record per seat under
// the seat's name and one per seat and node under "<seat>.<node>"), and the
// lookup of who holds a seat as seen from one node.
//
// Records are plain data. SeatHoldersKey and HoldersOf keep no state and
// only read the map they are given: any number of threads may call them at
// once as long as nobody writes that map meanwhile.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/base/error.h"
#include "sdk/json/raw.h"

namespace orvel::delivery {

struct SeatHolder {
  std::string Module;  // "module": the holding module's name
  std::string Node;    // "node": the node on which it runs
  friend bool operator==(const SeatHolder&, const SeatHolder&) = default;
};

struct SeatHolders {
  std::int64_t V = 0;               // "v": 1 is the only version read
  std::string Seat;                 // "seat"
  std::string Scope;                // "scope": carried
  std::string Node;                 // "node": empty in the seat-wide record
  bool Outside = false;             // "outside": carried
  std::vector<SeatHolder> Holders;  // "holders", in the owner's order
  friend bool operator==(const SeatHolders&, const SeatHolders&) = default;
};

// The record key: the seat's name for the seat-wide record (empty node),
// else "<seat>.<node>". Fails with CheckName's error for a bad seat or node.
Result<std::string> SeatHoldersKey(std::string_view seat, std::string_view node);

// Who holds `seat` as seen from `node`, over every record of the state
// (record key to raw JSON): the node's own record when there is one, else
// the seat-wide one, never both merged; an empty list when neither exists.
// A node name that cannot form a key falls back to the seat-wide record;
// a bad seat name, an unreadable record and a record of another version
// fail.
Result<std::vector<SeatHolder>> HoldersOf(const std::map<std::string, std::string>& records, std::string_view seat,
                                          std::string_view node);

}  // namespace orvel::delivery

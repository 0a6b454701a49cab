// The seats of the registry as the tables write them, before assembly: the
// fixed row of each seat (name, scope, provision, flags and decision), and
// the graphical-session seats written whole with their verbs and
// receivables. Light data, so that the table files compile without the JSON
// library.
//
// Pure functions over constant data; safe from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/catalogue/verb_row.h"

namespace orvel::catalogue {

struct SeatRow {
  std::string_view name;
  std::string_view scope;
  std::string_view delivers;
  std::string_view decision;
  bool replicated = false;
  bool pulledByKind = false;
  bool yields = false;
  bool heldByTheEngine = false;
};

struct ReceivableRow {
  std::string kind{};
  std::string comment{};
  bool dirs = false;
  bool offered = false;
  // The values are bar blocks, with their shape.
  bool barBlock = false;
};

struct FullSeatRow {
  SeatRow row;
  std::vector<VerbRow> serves{};
  std::vector<ReceivableRow> receives{};
};

// The 44 fixed rows that open the registry, in registry order.
std::span<const SeatRow> FixedSeatRows();

// The node engine's own row, the 45th.
const SeatRow& EngineSeatRow();

// The 11 seats of a node's graphical session that close the registry, whole.
std::vector<FullSeatRow> GraphicalSessionSeats();

}  // namespace orvel::catalogue

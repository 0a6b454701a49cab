// The catalogue's small fixed tables: the ranks of data classes, the facts an
// account has, the delivery seat's removed verbs and what replaced them, the
// kinds of bar block and their options, health's start date and address
// keys, the managers that apply each kind of item, the records' wire keys,
// and the events the engine and the enrolment emit.
//
// Built once on first use (thread-safe) and never changed afterwards; any
// number of threads may read them at once without locking.
#pragma once

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

namespace orvel::catalogue {

// One option of a kind of bar block: its kind ("text" or "seconds") and
// whether a block of that kind must carry it.
struct BarOption {
  std::string kind;
  bool required = false;

  friend bool operator==(const BarOption&, const BarOption&) = default;
};

// Each kind of bar block ("shows") with its options by name.
using BarShows = std::map<std::string, std::map<std::string, BarOption>>;

struct Tables {
  // "puid", "pgid".
  std::set<std::string> accountFacts;
  // "none" 0, "cache" 1, "rebuildable" 2, "valuable" 3, "irreplaceable" 4.
  std::map<std::string, int> classRank;
  // The delivery seat's five removed verbs, each with the text that names
  // what replaced it.
  std::map<std::string, std::string> RemovedDeliveryVerbs;
  BarShows barShows;
  // 18 November 2026, 00:00:00 UTC.
  std::chrono::sys_seconds HealthRequiredFrom;
  // "port", "address", "host", "url", "ip".
  std::set<std::string> healthAddressKeys;
  // The record types with JSON forms of their own, each with its keys.
  std::map<std::type_index, std::vector<std::string>> wireKeys;
  // "service", "package" and "container", each with the seat that applies it.
  std::map<std::string, std::string> appliedThrough;
  // "asked", "done", "refused".
  std::vector<std::string> EngineEvents;
  // The enrolment seat's events, from issue to expiry.
  std::vector<std::string> EnrolmentEvents;
};

// The tables, built on first use.
const Tables& GlobalTables();

}  // namespace orvel::catalogue

// Settled: the keeper's own record of one condition key, shared by every
// keeper of the orvel through kept states, so that keepers on several
// nodes derive and tell one story.
//
// While a condition is open its record stands in "settled" under the
// condition key: the revisions of the findings the condition was last
// written from ("seen", by observer) and the transitions that write owes
// ("told", each with the history key it is kept under). Every write of the
// condition is preceded by a compare-and-set write of this record, so a
// keeper whose view of the findings is older than what the record has seen
// loses that write or sees it, and writes nothing. When the condition
// clears, the record also holds when ("cleared") and the condition as it
// was ("was"); it then moves to "cleared" with the lifetime of a reopening
// (ReopenWithin), where any keeper raising the key again finds it.
//
// Records are plain values; the functions are pure and safe from any
// thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/base/error.h"
#include "sdk/health/records.h"
#include "sdk/json/raw.h"

namespace orvel::conditions {

// The state of the open conditions' records, and that of recent clears.
inline constexpr std::string_view kSettledState = "settled";  // Settled JSON by condition key
inline constexpr std::string_view kClearedState = "cleared";  // Settled JSON by condition key, with a lifetime

// One transition a condition's write owes: its history key and the event.
struct OwedEvent {
  std::string Key;  // "key": the history key
  json::Raw Event;  // "event": the event's JSON, as kept in history

  friend bool operator==(const OwedEvent&, const OwedEvent&) = default;
};

struct Settled {
  std::int64_t V = 1;                         // "v"
  std::map<std::string, std::int64_t> Seen;   // "seen": the findings' revisions, by observer
  std::string By;                             // "by": the keeper process that wrote it (a random token)
  std::vector<OwedEvent> Told;                     // "told": what the last write owes
  std::optional<health::Instant> Cleared;     // "cleared": when the condition cleared
  json::Raw Was;                              // "was": the condition then, its JSON

  friend bool operator==(const Settled&, const Settled&) = default;
};

// The record's JSON: {"v":1,"seen":{...},"told":[...],"cleared":...,"was":...},
// the last three left out when empty.
std::string EncodeSettled(const Settled& s);
// Reads a record back; unknown members are ignored, so a later keeper's
// additions do not stop this one. A version other than 1 is refused.
Result<Settled> DecodeSettled(std::string_view text);

// Whether a view that saw `mine` (revisions by observer, each the last
// change of the key taken from that observer) is older than what `known`
// records: some observer both name has a later revision in `known`. An
// observer the view has taken nothing from is not compared: a keeper
// started again knows nothing of findings withdrawn before it started.
bool Behind(const std::map<std::string, std::int64_t>& mine, const std::map<std::string, std::int64_t>& known);

// What a write from `mine` records as seen: `known`, each observer raised
// to the view's revision.
std::map<std::string, std::int64_t> Merged(const std::map<std::string, std::int64_t>& mine,
                                           const std::map<std::string, std::int64_t>& known);

}  // namespace orvel::conditions

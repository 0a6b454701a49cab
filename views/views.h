// The records of a first view: the pages an owner answers (Answer), the view
// events it publishes after each change (Event), and where a follower's
// picture stands (Status); their JSON forms and the package's constants.
//
// Records are plain values: one thread at a time may change one, any number
// may read one at once. The functions are pure and safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "sdk/base/error.h"
#include "sdk/base/instant.h"
#include "sdk/json/raw.h"

namespace orvel::views {

// Instants are UTC; the zero instant (Instant{}) stands for "not set" and is
// written "0001-01-01T00:00:00Z" where a record always carries it.
using Instant = orvel::Instant;
using Duration = std::chrono::nanoseconds;

// The only record version written and read.
inline constexpr std::int64_t kVersion = 1;
// How long an ask loop may fail before its condition is raised, by default.
inline constexpr Duration kBound = std::chrono::minutes(2);
// Declared with the protocol for the owners' event streams and pages; the
// follower and the reader do not use them.
inline constexpr int kStreamDays = 7;
inline constexpr int kStreamMiB = 256;
inline constexpr std::int64_t kMaxValueBytes = 983040;
inline constexpr std::int64_t kPageBytes = 786432;

// One page of the owner's picture of a state.
struct Answer {
  std::int64_t V = 0;
  std::string Owner;           // the owning module
  std::string State;           // the state's name
  std::uint64_t Revision = 0;  // the state's revision the picture holds
  Instant Created;             // when the state was created; another instant means made anew
  std::map<std::string, json::Raw> Values;  // this page's keys and their raw values
  std::string Next;            // the next page's cursor; empty on the last page
  Instant At;                  // when the owner answered

  friend bool operator==(const Answer&, const Answer&) = default;
};

// One change of a state, as its owner publishes it.
struct Event {
  std::int64_t V = 0;
  std::string Owner;
  std::string State;
  std::string Key;             // the key that changed
  std::uint64_t Revision = 0;  // the state's revision after the change
  Instant Created;             // when the state was created
  bool Deleted = false;        // the key was deleted
  json::Raw Value;             // the key's new value, byte for byte; empty for none
  bool Gap = false;            // the change happened but its value was too large to carry

  friend bool operator==(const Event&, const Event&) = default;
};

// Where one first view stands.
struct Status {
  std::string Owner;
  std::string Tool;            // the owner's tool that answers the first view
  std::string State;
  std::uint64_t Revision = 0;  // the revision the picture holds
  Instant Created;             // the state's creation instant as last answered
  std::int64_t Keys = 0;       // keys in the picture when the status was taken
  Instant Asked;               // when the last single ask began
  Instant Answered;            // when the last full answer was taken in
  std::int64_t Asks = 0;       // single asks begun since the follower was made
  std::int64_t ByHand = 0;     // ask loops begun by hand
  bool Raised = false;         // the unanswered condition stands
  std::string Why;             // why the latest ask loop began
  std::string Error;           // the last failed ask's error; emptied by an answer

  friend bool operator==(const Status&, const Status&) = default;
};

// The answer the bytes hold; "values" absent or null gives an empty map.
// Fails with "views: value does not fit its shape: <cause>" or
// "views: unknown value version: this reader reads 1".
Result<Answer> DecodeAnswer(std::string_view bytes);

// The event the bytes hold, with the errors of DecodeAnswer, and
// "views: an event names no state, key or revision" when its state or key
// is empty or its revision is 0.
Result<Event> DecodeEvent(std::string_view bytes);

// The JSON forms, compact and in field order, with the record's own V:
// an answer's "next" is left out when empty; an event's "deleted" and "gap"
// when false and "value" when empty; a status's "created", "asked" and
// "answered" when zero and "why" and "error" when empty. Raw values are
// written byte for byte.
std::string EncodeAnswer(const Answer& a);
std::string EncodeEvent(const Event& e);
std::string EncodeStatus(const Status& s);

}  // namespace orvel::views

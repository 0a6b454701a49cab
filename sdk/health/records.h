// The records by which the orvel speaks of problems: the findings observers
// write into their kept state "findings", the conditions the keeper keeps
// from them in "conditions", the events of each condition's transitions,
// and the attempts healers write into "attempts"; with the constants and
// the fixed texts that bound and name them.
//
// Records are plain values: one thread at a time may change one, any number
// may read one at once. Their JSON forms are in json_form.h, the finding's
// checked encoding and decoding in finding.h.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/base/error.h"
#include "sdk/base/instant.h"

namespace orvel::health {

// Instants are UTC; the zero instant (Instant{}) stands for "not set".
using Instant = orvel::Instant;
using Nanos = orvel::Nanos;

// "urgent" or "warning"; no other value passes the finding check.
using Severity = std::string;
inline constexpr std::string_view kUrgent = "urgent";
inline constexpr std::string_view kWarning = "warning";

// The words a subject's scope may be, in the order the scope error lists them.
inline constexpr std::array<std::string_view, 13> kScopes = {
    "machine", "plan", "call",  "build", "merge",    "provider", "seat",
    "bus",     "core", "probe", "orvel", "delivery", "module",
};

// The only finding version written and read.
inline constexpr std::int64_t kFindingVersion = 1;
// Most evidence entries a finding may carry.
inline constexpr std::size_t kKeptEvidence = 10;
// Most tried entries a condition keeps.
inline constexpr std::size_t kKeptTried = 10;
// Most gaps a condition keeps.
inline constexpr std::size_t kKeptGaps = 8;
// Longest silence an operator may set.
inline constexpr Nanos kMaxSilence = std::chrono::hours(7 * 24);
// A condition raised again within this span of its clear is reopened, not
// raised anew.
inline constexpr Nanos kReopenWithin = std::chrono::minutes(10);

// Resolvers of a condition: the subject itself, and the operator once a
// healer escalated it (a healer acting is ResolverHealer of its name).
inline constexpr std::string_view kResolverSelf = "self";
inline constexpr std::string_view kResolverOperator = "operator";
// The outcome of an attempt that hands the condition to the operator.
inline constexpr std::string_view kOutcomeEscalated = "escalated";

// Event names (the seat subject's last token and an event's "event").
inline constexpr std::string_view kEventRaised = "condition-raised";
inline constexpr std::string_view kEventChanged = "condition-changed";
inline constexpr std::string_view kEventCleared = "condition-cleared";

// The change words of an event's "change".
inline constexpr std::string_view kChangeRaised = "raised";
inline constexpr std::string_view kChangeReopened = "reopened";
inline constexpr std::string_view kChangeSeverity = "severity";
inline constexpr std::string_view kChangeResolver = "resolver";
inline constexpr std::string_view kChangeSilenced = "silenced";
inline constexpr std::string_view kChangeSilenceEnded = "silence-ended";
inline constexpr std::string_view kChangeWords = "words";
inline constexpr std::string_view kChangeCleared = "cleared";

// What a finding or condition is about.
struct Subject {
  std::string Scope;              // one of kScopes
  std::string ID;                 // dot-separated parts; the middle of the key
  std::string Machine;            // the machine it lives on; may be empty
  std::vector<std::string> Also;  // further machines it concerns

  friend bool operator==(const Subject&, const Subject&) = default;
};

// One observation.
struct Evidence {
  Instant At;        // when it was observed
  std::string Said;  // what was observed, in words

  friend bool operator==(const Evidence&, const Evidence&) = default;
};

// One act suggested to whoever resolves a condition.
struct Action {
  std::string Label;
  std::string Verb;
  std::string Machine;
  std::map<std::string, std::string> Arguments;
  std::string Level;

  friend bool operator==(const Action&, const Action&) = default;
};

// What an observer writes into its "findings" under the finding's key.
struct Finding {
  std::int64_t V = 0;              // record version; EncodeFinding writes kFindingVersion
  std::string Key;                 // the condition key: FindingKey(scope, id, token)
  std::string Kind;                // the kind of problem ("first-view-unanswered")
  std::string Ref;                 // tells apart findings of one kind about one subject
  health::Subject Subject;
  health::Severity Severity;
  std::string Summary;             // one line: what is wrong
  std::string Headline;            // a short title
  std::string Explanation;         // the longer account, for the operator
  std::string Resolved;            // carried to the condition unchanged
  std::string Needs;               // what the condition needs, in words
  std::vector<Action> Actions;     // suggested acts
  std::vector<health::Evidence> Evidence;  // newest first, at most kKeptEvidence
  std::string Source;              // what saw it ("orvel-conditions.first-view-unanswered", "S9")
  std::string Resolver;            // who resolves it; empty means the subject itself
  std::string Observer;            // the module that wrote it
  std::string Run;                 // carried with the finding
  Instant At;                      // when the observer made it

  // The token of the key: Ref, or Kind when Ref is empty.
  const std::string& token() const { return Ref.empty() ? Kind : Ref; }

  // The finding check: success, or the first rule that fails (scope, id,
  // kind, key, severity, summary, source, observer, evidence count), as a
  // "health: " sentence. Headline, explanation, resolved, needs, actions,
  // resolver, run and at are not checked.
  Error Check() const;

  friend bool operator==(const Finding&, const Finding&) = default;
};

// One span between a clear and a reopening.
struct Gap {
  Instant Cleared;
  Instant Reopened;

  friend bool operator==(const Gap&, const Gap&) = default;
};

// One healer attempt as shown on a condition.
struct Tried {
  Instant At;           // when the attempt began
  std::string What;     // the act
  std::string Outcome;  // the outcome, with what the healer said after ": "
  std::string By;       // "healer " and the healer's name

  friend bool operator==(const Tried&, const Tried&) = default;
};

// An operator's silence of a condition.
struct Silence {
  Instant Until;    // when it ends
  std::string By;   // the proven caller who set it
  std::string Why;  // why, in words
  Instant Since;    // when it was set

  friend bool operator==(const Silence&, const Silence&) = default;
};

// What a healer writes into its "attempts".
struct Attempt {
  std::string Healer;               // the healer's name
  std::string Condition;            // the key of the condition it acts on
  std::string Kind;                 // the condition's kind
  std::string BudgetKey;            // the budget it spends
  std::string Act;                  // what it does
  std::string Outcome;              // how it ended; kOutcomeEscalated hands it to the operator
  std::string Said;                 // what the healer said; may be empty
  Instant Begun;                    // when it began
  std::optional<Instant> Finished;  // when it ended, if it has

  // The entry that shows this attempt on its condition: at Begun, what Act,
  // outcome Outcome (with ": " and Said when Said is not empty), by
  // "healer " and Healer.
  health::Tried Tried() const;

  friend bool operator==(const Attempt&, const Attempt&) = default;
};

// What the keeper keeps under a condition key in "conditions".
struct Condition {
  std::string Key;
  std::string Kind;
  health::Subject Subject;
  health::Severity Severity;               // the finding's, or "urgent" once escalated
  std::string Summary;
  std::string Headline;
  std::string Explanation;                 // the finding's, with a delivery note when held
  std::string Resolved;
  std::string Needs;
  std::vector<Action> Actions;
  std::vector<health::Evidence> Evidence;  // newest first
  std::string Source;
  Instant Raised;                          // when this span began
  Instant LastObserved;                    // time of the newest evidence
  Instant First;                           // start of the oldest span the gaps cover; zero until reopened
  std::vector<Gap> Gaps;                   // oldest first, at most kKeptGaps
  std::int64_t Observations = 0;           // number of evidence entries
  std::int64_t Count = 0;                  // 1, plus 1 per reopening
  std::vector<health::Tried> Tried;        // oldest first, at most kKeptTried
  std::string Resolver;                    // "self", "healer:<name>" or "operator"
  std::optional<Silence> Silenced;         // the silence in force
  std::uint64_t Epoch = 0;                 // carried unchanged
  std::string LooksUnread;                 // carried unchanged

  // When the condition began: First when it is set and earlier than Raised,
  // else Raised.
  Instant Began() const;

  // Whether a healer handed the condition to the operator: the resolver is
  // exactly "operator" and the tried list is not empty.
  bool Escalated() const;

  friend bool operator==(const Condition&, const Condition&) = default;
};

// One transition of a condition, kept in the keeper's "history" and
// published on its seat. Its JSON holds the condition's keys at its top
// level, then its own.
struct Event {
  // The condition after the transition; for a clear, the last one stored.
  health::Condition Condition;
  std::string Name;                // "event": EventFor(Change)
  Instant At;                      // when the keeper made the transition
  std::string Change;              // one of the change words
  std::string Was;                 // the value before (severity, resolver, words)
  std::string Why;                 // the reason (silenced, cleared)
  std::optional<Instant> Cleared;  // when it was cleared, on "cleared" only
  std::string Show;                // ShowKeeper of the key

  Instant Began() const { return Condition.Began(); }
  bool Escalated() const { return Condition.Escalated(); }

  friend bool operator==(const Event&, const Event&) = default;
};

}  // namespace orvel::health

// Keeper: the heart of orvel-conditions. It holds in memory what its inputs
// last said (every observer's findings, the healers' attempts, the
// deliveries' wants and haves, the placements and the holds) and from them
// keeps the kept state "conditions" true: one Condition per condition key,
// each transition kept in "history" and said on the keeper's seat.
//
// The one way a condition changes is settling its key: read the stored
// condition and its revision, work out the next one, write it with a
// compare-and-set on that revision, and try again (up to kConditionWrites
// times) when another writer came first. Races between writers of one key
// are settled by those revisions, not by locks. Keepers on several nodes
// share a record of each key (settled.h), written by compare-and-set before
// the condition: the findings' revisions the write came from, so a keeper
// behind the other writes and tells nothing; the transitions it owes, so
// each is kept once and told once whoever writes; and a clear's memory, so
// any keeper reopens what any keeper cleared.
//
// Thread safety: every public operation may be called from any number of
// threads at once. One lock guards every map and the history counter; it is
// held only for short in-memory work and never across a Store call, a Say
// call or a settle. Logf may be called with it held, so Logf must not call
// back into the keeper; nor may Say settle the key it is told about, since a
// settle of a key waits for a clear of that key under way in this process.
// The links (Store, Say, Now, Logf, Homes, Bound, Again) are set before the
// keeper is shared and never changed afterwards; the keeper itself only
// reads them.
//
// A settle that fails (any of its writes refused: the condition, its null
// or delete, a hold, a bound) is owed: it is settled again once its
// back-off (Again) is over, until it succeeds, and so is a history entry
// whose write was refused. RetryDue does what is due; the program runs it
// on a task of its own (AwaitRetry), tests call it as they move the clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "modules/orvel-conditions/keeper/hold.h"
#include "modules/orvel-conditions/keeper/homes.h"
#include "modules/orvel-conditions/keeper/settled.h"
#include "modules/orvel-conditions/keeper/retries.h"
#include "modules/orvel-conditions/keeper/store.h"
#include "sdk/base/error.h"
#include "sdk/delivery/have.h"
#include "sdk/delivery/motion.h"
#include "sdk/delivery/placement_keys.h"
#include "sdk/delivery/want.h"
#include "sdk/health/records.h"
#include "sdk/json/value.h"

namespace orvel::conditions {

using Instant = health::Instant;
using Nanos = health::Nanos;

// The kept states the keeper owns.
inline constexpr std::string_view kConditionsState = "conditions";  // Condition JSON by condition key
inline constexpr std::string_view kHistoryState = "history";        // Event JSON by HistoryKey
inline constexpr std::string_view kHeldState = "held";              // Held JSON by condition key
inline constexpr std::string_view kBoundsState = "bounds";          // bound JSON by delivery key, with a TTL

// The tries of one settle, and of one silence.
inline constexpr int kConditionWrites = 8;
// The longest span the conditions tool reads history back.
inline constexpr Nanos kHistoryKeptFor = std::chrono::hours(90 * 24);

// The history key of an event: its instant in nanoseconds since the Unix
// epoch, zero-padded to 20 digits, "-", and the sequence number zero-padded
// to 6, so that keys sort in the order events happened and were told.
std::string HistoryKey(Instant at, std::uint64_t seq);

// What is remembered of a condition when it clears, so that raising it
// again soon reopens it rather than raising it anew. Kept in the shared
// record of the key (settled.h), so that any keeper reopens what any
// keeper cleared.
struct ClearedMemo {
  Instant at;                                  // when it cleared
  std::int64_t count = 0;                      // its Count then
  Instant began;                               // its Began() then
  std::vector<health::Gap> gaps;               // its gaps then
  std::optional<health::Silence> silenced;     // its silence then
  std::vector<health::Tried> tried;            // its tried entries then
};

// A number of keys handled, and the failures among them (joined by "; ").
struct Counted {
  std::size_t count = 0;
  Error err;
};

class Keeper {
 public:
  using SayFunc = std::function<Error(const health::Event& event)>;
  using NowFunc = std::function<Instant()>;
  using LogFunc = std::function<void(std::string_view line)>;

  // The kept-state operations the keeper uses. Required.
  std::shared_ptr<conditions::Store> Store;
  // Publishes one event; empty means events are only kept in history.
  SayFunc Say;
  // The clock; empty means the system clock.
  NowFunc Now;
  // Writes one diagnostic line (already formatted, no line end); empty
  // means lines are dropped.
  LogFunc Logf;
  // Where each kind comes from; absent means BuiltInHomes().
  std::optional<HomeTable> Homes;
  // How long a delivery may hold a condition back; zero or less means
  // kDefaultBound (15 minutes).
  Nanos Bound{0};
  // How long an owed settle or history entry waits before it is tried
  // again.
  Backoff Again;

  Keeper() = default;
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;

  // ---- Findings and settling ----

  // Takes one change of `observer`'s "findings" state. A deleted key is
  // forgotten; a value is decoded and kept under the observer. Either way
  // the key is settled. A value that does not decode, or whose key is not
  // the state key, is reported on Logf and changes nothing (the previous
  // finding stays); that is no error. `revision` is the change's revision
  // in the observer's state (0: not known); a settle whose view of the
  // key is older than what the key's shared record has seen writes and
  // tells nothing, since a keeper with a later view wrote or writes it.
  Error OnFinding(std::string_view observer, std::string_view key, std::string_view value, bool deleted,
                  std::int64_t revision = 0);

  // Settles one key: reads the stored condition, derives the next one from
  // the finding of the alphabetically first observer reporting the key,
  // holds it back while its module is delivered, and writes it by
  // compare-and-set, telling each transition. Tried up to kConditionWrites
  // times while another writer wins; then fails with
  // "the condition <key> kept moving under this write, 8 tries: <last>".
  // A key no finding raises any more is cleared. A failure leaves the
  // settle owed (RetryDue); a success pays it.
  Error Settle(std::string_view key);

  // Every open condition in "conditions" (absent keys and stored nulls left
  // out), urgent first, then oldest, then by key. A read error, or a value
  // that does not decode ("the condition <key> on the bus cannot be read:
  // <cause>"), fails the whole call.
  Result<std::vector<health::Condition>> Open();

  // ---- What refused writes left owed ----

  // Settles again every owed key, and writes again every owed history
  // entry, whose wait is over by the clock. Gives when the next one is due
  // (none when nothing is owed).
  std::optional<Instant> RetryDue();
  // Waits until something owed is due by the clock, or `most` passed (the
  // wait measured in real time).
  void AwaitRetry(Nanos most);
  // The keys whose settle is owed, in bytewise order.
  std::vector<std::string> Owed();

  // ---- Holds and releases ----

  // Takes one change of "orvel-delivery-assigner.placement" and rebuilds
  // the seat holders of the node it belongs to.
  void OnPlacement(std::string_view key, std::string_view value, bool deleted);

  // Loads one stored hold (at start, from "held"); a value that does not
  // decode is passed over without a word.
  void RestoreHeld(std::string_view key, std::string_view value);

  // Every hold, ordered by key.
  std::vector<conditions::Held> Holds();

  // One change of "orvel-delivery-assigner.wants" / "node-engine.have":
  // kept, then the delivery's holds are released if it no longer moves.
  // While restored holds await the wants (see WantsRead) a change is only
  // kept. Keys that do not parse (and a node's own have) are ignored; a
  // value that does not decode is reported and the previous record kept.
  Error OnWant(std::string_view key, std::string_view value, bool deleted);
  Error OnHave(std::string_view key, std::string_view value, bool deleted);

  // The bound of a delivery ran out (the "expire" of a "bounds" key):
  // its holds are released and its wanted version is no longer held.
  Error BoundPassed(std::string_view deliveryKey);
  // The wants' first picture has been handed over. Holds restored at start
  // stand until then, whatever a finding settled or a want or have taken in
  // earlier saw of its delivery (a bound that runs out still releases); now
  // each held delivery is judged once, on the wants and haves known, as a
  // want's change would, and later changes are judged as they come.
  Error WantsRead();

  // ---- Attempts, silences and carried kinds ----

  // One change of "orvel-healers.attempts"; the condition the attempt
  // names (or named, for a delete) is settled. An attempt that does not
  // decode or names no condition is reported and left out.
  Error OnAttempt(std::string_view key, std::string_view value, bool deleted);

  // Silences the open condition `key` for `span` (more than nothing, at
  // most kMaxSilence), by the caller `by`, for `why` (required), and tells
  // a "silenced" event. Gives the condition as written.
  Result<health::Condition> Silence(std::string_view key, Nanos span, std::string_view by, std::string_view why);

  // Records why an observer's findings cannot be read now, or forgets it
  // when `why` is empty. A resync uses no finding of a blind observer.
  void Blind(std::string_view observer, std::string_view why);

  // Settles every open condition and every finding key of the observers
  // that are not blind. Gives the number of keys.
  Counted Resync();

  // Clears every open condition of a carried kind that no finding raises.
  // Gives the number cleared.
  Counted EndCarried();

  // The home of a kind, from Homes or the built-in table.
  std::optional<Home> HomeOf(std::string_view kind) const;

  // What the keeper reads, as it stands: {"findings": {observer: count},
  // "blind": {observer: why}, "attempts": n, "wants": n, "haves": n}.
  json::Value Inputs();
  // The same as a plain record, observers in bytewise order, for an answer
  // written straight into text.
  struct InputCounts {
    std::vector<std::pair<std::string, std::size_t>> findings;
    std::vector<std::pair<std::string, std::string>> blind;
    std::size_t attempts = 0;
    std::size_t wants = 0;
    std::size_t haves = 0;
  };
  InputCounts Counts();

 private:
  // ---- the record ----
  void init();  // with mu_ held
  Instant clock() const;
  Nanos bound() const;
  template <class... Args>
  void logLine(fmt::format_string<Args...> format, Args&&... args) const {
    if (Logf) Logf(fmt::format(format, std::forward<Args>(args)...));
  }

  // ---- settling ----
  Error settleAll(std::vector<std::string> keys);
  Error settleOnce(std::string_view key);
  std::optional<health::Finding> wanted(std::string_view key) const;  // with mu_ held
  // The key's shared record: the one in "settled", or, when none stands,
  // the memory of a recent clear in "cleared" (Recent). Known() is the one
  // that counts.
  struct Standing {
    bool present = false;
    std::uint64_t revision = 0;
    Settled record;
  };
  struct Shared {
    Standing settled;
    Standing recent;
    const Settled* Known() const {
      if (settled.present) return &settled.record;
      return recent.present ? &recent.record : nullptr;
    }
  };
  Result<Shared> readShared(std::string_view key);
  Result<Standing> readRecord(std::string_view state, std::string_view key);
  // Writes the key's record in "settled" by compare-and-set on what was read.
  Result<std::uint64_t> writeSettled(std::string_view key, const Standing& standing, Settled record);
  // Tells what the record's write owes when the condition shows it was
  // written (by a keeper that may have died before telling) and the record
  // read at `revision` is still the latest.
  void completeOwed(std::string_view key, const Settled& record, std::uint64_t revision, bool exists,
                    const health::Condition& stored);
  // After a create of the condition: whether a clear came between the
  // record this settle wrote (at `settledRevision`) and the create. A create
  // finds the key absent whether it never stood or was raised and cleared
  // by another keeper (or settle) since this settle read it; in that case
  // the condition just created is taken back (by compare-and-set on
  // `created`) and the settle is to be made again (ErrChanged).
  Error confirmCreated(std::string_view key, std::uint64_t settledRevision, const Settled& record,
                       std::uint64_t created);
  // The cleared record moves to "cleared", with its lifetime.
  void keepCleared(std::string_view key, Settled record, std::uint64_t settledRevision);
  std::map<std::string, std::int64_t> seenOf(std::string_view key) const;  // with mu_ held
  void noteRecordSeen(std::string_view key, const std::map<std::string, std::int64_t>& seen);
  // Whether the events a standing record owes may be another write's
  // (under way, done, or of a keeper that died), rather than this
  // process's own whose write failed.
  bool mayTakeOver(std::string_view key, const Settled& standing) const;
  // Notes whether the condition's write of a record this settle wrote
  // (fresh: with events of its own) was made.
  void wroteOwed(std::string_view key, const Settled& record, bool fresh, bool written);
  static std::pair<std::string, std::size_t> owedMark(std::string_view historyKey, std::string_view json);
  Error clear(std::string_view key, std::uint64_t revision, Instant now, std::string_view why,
              const health::Condition& was, const Shared& shared, const std::map<std::string, std::int64_t>& mine);
  void tell(health::Event event);
  // Keeps the event under its history key if no keeper has, and then (only
  // then) says it.
  void tellOnce(const std::string& historyKey, const health::Event& event, const std::string& json);
  // After a settle of `key`: owed again when it failed or left a write
  // undone (a hold record to remove, a clear to tell), done otherwise.
  void settled(std::string_view key, const Error& err);

  // ---- derivation ----
  health::Condition derive(std::string_view key, bool exists, const health::Finding& finding, Instant now,
                           const health::Condition& was, const std::optional<ClearedMemo>& memo);
  static void fromFinding(health::Condition& condition, Instant now, const health::Finding& finding);
  void overlay(health::Condition& condition, Instant now);

  // ---- holds ----
  std::vector<About> aboutOf(std::string_view kind, std::string_view source,
                             const health::Subject& subject) const;  // with mu_ held
  std::pair<delivery::Motion, delivery::Want> motion(std::string_view node,
                                                     std::string_view module) const;  // with mu_ held
  std::optional<conditions::Held> holdFor(std::string_view key, const std::optional<health::Finding>& finding,
                                          bool exists,
                                          Instant now) const;  // with mu_ held
  Error keepHeld(const conditions::Held& hold);
  void dropHeld(std::string_view key, std::string_view why);

  // ---- releases ----
  Error judge(std::string_view node, std::string_view module, std::string note);

  mutable std::mutex mu_;
  bool ready_ = false;
  // Holds were restored and the wants not read yet: settles keep restored
  // holds, and wants and haves are only recorded.
  bool awaitingWants_ = false;
  std::map<std::string, std::map<std::string, health::Finding, std::less<>>, std::less<>> findings_;
  std::map<std::string, std::string, std::less<>> blind_;
  std::map<std::string, health::Attempt, std::less<>> attempts_;
  std::map<std::string, delivery::Want, std::less<>> wants_;
  std::map<std::string, delivery::Have, std::less<>> haves_;
  std::map<std::string, std::string, std::less<>> holders_;
  std::unique_ptr<delivery::PlacementKeys> placement_;
  std::map<std::string, conditions::Held, std::less<>> held_;
  std::map<std::string, std::string, std::less<>> passed_;
  std::map<std::string, std::string, std::less<>> outOfHold_;
  // The revision of the last change of each key taken from each observer
  // (deletions included), by observer.
  std::map<std::string, std::map<std::string, std::int64_t, std::less<>>, std::less<>> seen_;
  // The last transition this process kept or found kept (its history key
  // and a hash of its text), by condition key: what needs no completing
  // again.
  std::map<std::string, std::pair<std::string, std::size_t>, std::less<>> lastOwed_;
  // What each key's shared record was last read or written to have seen,
  // by observer: a change older than that is one a later view has settled
  // (or is settling), and is taken without a settle, so a keeper behind
  // the other catches up without a request a change. Forgotten all at once
  // beyond kMostRecordsSeen keys: a key forgotten is settled as usual.
  std::map<std::string, std::map<std::string, std::int64_t, std::less<>>, std::less<>> recordSeen_;
  // The first history key a record of this process owed when its write of
  // the condition then failed, by condition key: such a record is taken
  // over by no settle of this process (it owes what never happened).
  std::map<std::string, std::string, std::less<>> failedOwed_;
  // This process's mark in the records it writes.
  std::string token_;
  std::uint64_t seq_ = 0;
  // Keys whose clear is under way in this process (how many clears each),
  // from before its null write until its event is told; a settle that
  // meets one waits for it on clearDone_ and reads again (see settleOnce).
  std::map<std::string, int, std::less<>> clearing_;
  std::condition_variable clearDone_;
  // Keys whose settle is owed, and history entries (by history key) whose
  // write is.
  Retries owedSettles_;
  Retries owedHistory_;
  std::map<std::string, health::Event, std::less<>> unkept_;
  // Raised when something new is owed (AwaitRetry).
  std::condition_variable owedMore_;
  // "held" records no hold in memory stands for (their delete, or the undo
  // of a hold whose bound was refused, failed): removed by the next settle
  // of the key, or taken up again by a hold of it.
  std::set<std::string, std::less<>> unremoved_;
};

}  // namespace orvel::conditions

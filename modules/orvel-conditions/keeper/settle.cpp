// Settling: taking findings in, settling a key by compare-and-set with
// retries, clearing a condition whose finding went, telling transitions,
// and reading every open condition.
#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "modules/orvel-conditions/keeper/derive.h"
#include "modules/orvel-conditions/keeper/keeper.h"
#include "sdk/base/join.h"
#include "sdk/health/condition.h"
#include "sdk/health/finding.h"
#include "sdk/health/json_form.h"
#include "sdk/json/raw.h"

namespace orvel::conditions {

namespace {

// A clear writes the JSON null over the condition for a moment before it
// deletes the key; a null left behind by a failed delete is no condition.
bool isNull(std::string_view value) { return json::TrimBlanks(value) == "null"; }

constexpr std::size_t kMostRecordsSeen = 65536;

}  // namespace

Error Keeper::OnFinding(std::string_view observer, std::string_view key, std::string_view value, bool deleted,
                        std::int64_t revision) {
  {
    std::unique_lock lock(mu_);
    init();
    auto& mine = findings_[std::string(observer)];
    if (deleted) {
      if (auto it = mine.find(key); it != mine.end()) mine.erase(it);
    } else {
      auto finding = health::DecodeFinding(value);
      if (!finding) {
        lock.unlock();
        logLine("{}'s finding {} is not one the keeper can raise, so it is left as it stood: {}", observer, key,
                finding.error().text());
        return Error();
      }
      if (finding->Key != key) {
        lock.unlock();
        logLine("{}'s finding under {} names the key {}, so it is left as it stood", observer, key, finding->Key);
        return Error();
      }
      mine.insert_or_assign(std::string(key), std::move(*finding));
    }
    if (revision > 0) {
      auto& seen = seen_[std::string(observer)];
      if (auto it = seen.find(key); it == seen.end()) {
        seen.emplace(std::string(key), revision);
      } else if (it->second < revision) {
        it->second = revision;
      }
      if (auto rec = recordSeen_.find(key); rec != recordSeen_.end()) {
        if (auto at = rec->second.find(observer); at != rec->second.end() && at->second > revision) {
          return Error();
        }
      }
    }
  }
  return Settle(key);
}

std::optional<health::Finding> Keeper::wanted(std::string_view key) const {
  // findings is ordered bytewise by observer, so the first hit is the
  // alphabetically first observer reporting the key.
  for (const auto& [observer, keys] : findings_) {
    if (auto it = keys.find(key); it != keys.end()) return it->second;
  }
  return std::nullopt;
}

std::map<std::string, std::int64_t> Keeper::seenOf(std::string_view key) const {
  std::map<std::string, std::int64_t> out;
  for (const auto& [observer, keys] : seen_) {
    if (auto it = keys.find(key); it != keys.end()) out.emplace(observer, it->second);
  }
  return out;
}

Error Keeper::Settle(std::string_view key) {
  Error last;
  for (int i = 0; i < kConditionWrites; ++i) {
    last = settleOnce(key);
    if (!is(last, ErrChanged)) break;
  }
  if (is(last, ErrChanged)) {
    last = Error::Wrap(fmt::format("the condition {} kept moving under this write, {} tries", key, kConditionWrites),
                       last);
  }
  settled(key, last);
  return last;
}

Error Keeper::settleAll(std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());
  std::vector<Error> failures;
  for (const std::string& key : keys) {
    if (Error err = Settle(key)) failures.push_back(err);
  }
  return JoinFailures(std::move(failures));
}

void Keeper::noteRecordSeen(std::string_view key, const std::map<std::string, std::int64_t>& seen) {
  std::lock_guard lock(mu_);
  auto known = recordSeen_.find(key);
  if (known == recordSeen_.end()) {
    if (recordSeen_.size() >= kMostRecordsSeen) recordSeen_.clear();
    known = recordSeen_.emplace(std::string(key), std::map<std::string, std::int64_t, std::less<>>{}).first;
  }
  for (const auto& [observer, revision] : seen) {
    auto [at, fresh] = known->second.try_emplace(observer, revision);
    if (!fresh && at->second < revision) at->second = revision;
  }
}

Result<Keeper::Standing> Keeper::readRecord(std::string_view state, std::string_view key) {
  auto got = Store->Get(state, key);
  if (!got) return Fail(Error::Wrap(fmt::format("reading the keepers' record of {}", key), got.error()));
  Standing out;
  if (!got->has_value() || isNull((*got)->Value)) return out;
  auto record = DecodeSettled((*got)->Value);
  if (!record) {
    return Fail(Error::Wrap(fmt::format("the keepers' record of {} in {} cannot be read", key, state),
                            record.error()));
  }
  out.present = true;
  out.revision = (*got)->Revision;
  out.record = std::move(*record);
  noteRecordSeen(key, out.record.Seen);
  return out;
}

Result<Keeper::Shared> Keeper::readShared(std::string_view key) {
  Shared out;
  auto settled = readRecord(kSettledState, key);
  if (!settled) return Fail(settled.error());
  out.settled = std::move(*settled);
  // The memory of a clear is read only when no open condition's record
  // stands: the clear moves its record there before it takes it away.
  if (!out.settled.present) {
    auto recent = readRecord(kClearedState, key);
    if (!recent) return Fail(recent.error());
    out.recent = std::move(*recent);
  }
  return out;
}

Result<std::uint64_t> Keeper::writeSettled(std::string_view key, const Standing& standing, Settled record) {
  {
    std::lock_guard lock(mu_);
    record.By = token_;
  }
  stdio::JsonText body{EncodeSettled(record)};
  auto written = standing.present ? Store->Update(kSettledState, key, body, standing.revision)
                                  : Store->Create(kSettledState, key, body);
  if (written) noteRecordSeen(key, record.Seen);
  return written;
}

std::pair<std::string, std::size_t> Keeper::owedMark(std::string_view historyKey, std::string_view json) {
  return {std::string(historyKey), std::hash<std::string_view>{}(json)};
}

namespace {

std::optional<ClearedMemo> memoOf(const Settled* known) {
  if (!known || !known->Cleared || known->Was.empty()) return std::nullopt;
  auto was = health::DecodeCondition(known->Was);
  if (!was) return std::nullopt;
  return ClearedMemo{*known->Cleared, was->Count, was->Began(), was->Gaps, was->Silenced, was->Tried};
}

// Whether `theirs`, the condition another settle raised, is `mine` but for
// the times each raise takes from its own clock: when it was raised and
// when its newest gap ended.
bool SameRaise(health::Condition theirs, const health::Condition& mine) {
  theirs.Raised = mine.Raised;
  if (!theirs.Gaps.empty() && theirs.Gaps.size() == mine.Gaps.size()) {
    theirs.Gaps.back().Reopened = mine.Gaps.back().Reopened;
  }
  return SameBody(theirs, mine);
}

// The events a standing record owes, when they are the transitions
// `events` to the condition `body`: the same write made by another keeper,
// whose history keys this one takes over, so that the transition is kept
// once whichever write wins. A raise (or reopening) from the same view of
// the findings (`sameView`: the record has seen what this settle saw) is
// taken as the other keeper raised it, though its clock gave it other
// times: only one story can be told of that raise, whichever keeper's
// condition write lands and whichever of them lives to tell it.
std::optional<std::vector<health::Event>> sameOwed(const Settled& standing, const std::vector<health::Event>& events,
                                                   const health::Condition& body, bool sameView) {
  if (standing.Told.empty() || standing.Told.size() != events.size()) return std::nullopt;
  std::vector<health::Event> out;
  for (std::size_t i = 0; i < events.size(); ++i) {
    auto owed = health::DecodeEvent(standing.Told[i].Event);
    if (!owed || owed->Change != events[i].Change || owed->Was != events[i].Was || owed->Why != events[i].Why) {
      return std::nullopt;
    }
    const bool raise = owed->Change == health::kChangeRaised || owed->Change == health::kChangeReopened;
    if (!SameBody(owed->Condition, body) && !(sameView && raise && SameRaise(owed->Condition, body))) {
      return std::nullopt;
    }
    out.push_back(std::move(*owed));
  }
  return out;
}

}  // namespace

bool Keeper::mayTakeOver(std::string_view key, const Settled& standing) const {
  std::lock_guard lock(mu_);
  if (standing.By != token_ || standing.Told.empty()) return true;
  auto it = failedOwed_.find(key);
  return it == failedOwed_.end() || it->second != standing.Told.front().Key;
}

void Keeper::wroteOwed(std::string_view key, const Settled& record, bool fresh, bool written) {
  std::lock_guard lock(mu_);
  if (written) {
    if (auto it = failedOwed_.find(key); it != failedOwed_.end()) failedOwed_.erase(it);
  } else if (fresh && !record.Told.empty()) {
    failedOwed_.insert_or_assign(std::string(key), record.Told.front().Key);
  }
}

void Keeper::completeOwed(std::string_view key, const Settled& record, std::uint64_t revision, bool exists,
                          const health::Condition& stored) {
  if (record.Told.empty()) return;
  {
    std::lock_guard lock(mu_);
    if (auto it = lastOwed_.find(key);
        it != lastOwed_.end() && it->second == owedMark(record.Told.back().Key, record.Told.back().Event)) {
      return;
    }
  }
  // The events of one write: the condition stored shows whether it was
  // made (for a clear, no condition; otherwise the one the events carry).
  std::vector<health::Event> events;
  for (const OwedEvent& owed : record.Told) {
    auto event = health::DecodeEvent(owed.Event);
    if (!event) return;
    const bool written = event->Change == health::kChangeCleared ? !exists
                                                                 : exists && SameBody(stored, event->Condition);
    if (!written) return;
    events.push_back(std::move(*event));
  }
  // The condition read shows this record's write only while the record is
  // still the key's latest: a later one's write (a clear after a failed
  // one, say) may be what it shows.
  auto again = readRecord(kSettledState, key);
  if (!again || !again->present || again->revision != revision) return;
  for (std::size_t i = 0; i < events.size(); ++i) tellOnce(record.Told[i].Key, events[i], record.Told[i].Event);
}

Error Keeper::settleOnce(std::string_view key) {
  const Instant now = clock();

  // The shared record is read before the condition: a keeper that writes
  // the condition wrote the record first, so a view older than the one
  // that wrote either finds it here or loses its own record's write.
  auto shared = readShared(key);
  if (!shared) return shared.error();

  auto got = Store->Get(kConditionsState, key);
  if (!got) return Error::Wrap(fmt::format("reading the condition {}", key), got.error());
  // A stored null (a clear whose delete failed) has a revision to write on,
  // but is no condition to derive from.
  const bool present = got->has_value();
  const bool leftoverNull = present && isNull((*got)->Value);
  const bool exists = present && !leftoverNull;
  const std::uint64_t revision = present ? (*got)->Revision : 0;
  health::Condition was;
  if (exists) {
    auto decoded = health::DecodeCondition((*got)->Value);
    if (!decoded) {
      return Error::Wrap(fmt::format("the condition {} on the bus cannot be read", key), decoded.error());
    }
    was = std::move(*decoded);
  }
  if (shared->settled.present) completeOwed(key, shared->settled.record, shared->settled.revision, exists, was);

  std::optional<health::Finding> finding;
  std::optional<conditions::Held> hold;
  std::map<std::string, std::int64_t> mine;
  {
    std::unique_lock lock(mu_);
    init();
    // A settle that read the key while this keeper's clear of it was under
    // way (its null, or its absence before the clear is told) would
    // otherwise tell its raise before that clear is told. So it waits for
    // the clear to be told and reads again.
    if (clearing_.contains(key)) {
      clearDone_.wait(lock, [&] { return !clearing_.contains(key); });
      return Error::CountingAs(fmt::format("the condition {} was being cleared", key), {ErrChanged});
    }
    finding = wanted(key);
    mine = seenOf(key);
    hold = holdFor(key, finding, exists, now);
  }
  // A view older than what the record has seen: a keeper with a later one
  // wrote what it calls for (or will), and this one's would be a step back.
  const Settled* known = shared->Known();
  if (known && Behind(mine, known->Seen)) return Error();

  if (!finding) {
    dropHeld(key, "its finding went while its module was delivered");
    if (exists) return clear(key, revision, now, "its finding went", was, *shared, mine);
    if (leftoverNull) {
      // Finish the clear that left it: the null on its revision first, then
      // the delete of that null alone, so that a condition written meanwhile
      // (by another keeper) stays. Its "cleared" was told, if at all, from
      // the record of the clear above.
      auto nulled = Store->Update(kConditionsState, key, stdio::JsonText{"null"}, revision);
      if (!nulled) return nulled.error();
      Error deleted = Store->Delete(kConditionsState, key, *nulled);
      return is(deleted, ErrChanged) ? Error() : deleted;
    }
    return Error();
  }
  if (hold) return keepHeld(*hold);
  dropHeld(key, "");

  const std::optional<ClearedMemo> memo = exists ? std::nullopt : memoOf(known);
  health::Condition next = derive(key, exists, *finding, now, was, memo);
  std::vector<health::Event> events = Transitions(exists, was, next);
  if (exists && events.empty() && SameBody(was, next)) return Error();

  Settled record;
  record.Seen = Merged(mine, known ? known->Seen : std::map<std::string, std::int64_t>{});
  if (memo) {
    // A reopening keeps the clear it reopens in its record until it is
    // written: a keeper raising the key meanwhile reopens it alike.
    record.Cleared = known->Cleared;
    record.Was = known->Was;
  }
  std::optional<std::vector<health::Event>> adopted;
  if (shared->settled.present && mayTakeOver(key, shared->settled.record)) {
    adopted = sameOwed(shared->settled.record, events, next, record.Seen == shared->settled.record.Seen);
  }
  if (adopted) {
    events = std::move(*adopted);
    next = events.front().Condition;
    record.Told = shared->settled.record.Told;
  } else {
    std::lock_guard lock(mu_);
    for (health::Event& event : events) {
      event.Condition = next;
      event.At = now;
      event.Name = std::string(health::EventFor(event.Change));
      event.Show = health::ShowKeeper(next.Key);
      record.Told.push_back(OwedEvent{HistoryKey(now, ++seq_), health::EncodeEvent(event)});
    }
  }
  auto settled = writeSettled(key, shared->settled, record);
  if (!settled) return settled.error();
  if (!shared->settled.present) {
    // No record stood when this settle read: the key may have been raised
    // and cleared since (a clear keeps its memory in "cleared" before it
    // takes its record away). Then this view may be older than that clear,
    // and a raise needs its memory: read again.
    auto recent = readRecord(kClearedState, key);
    if (!recent) return recent.error();
    if (recent->present != shared->recent.present || recent->revision != shared->recent.revision) {
      (void)Store->Delete(kSettledState, key, *settled);
      return Error::CountingAs(fmt::format("the condition {} was cleared meanwhile", key), {ErrChanged});
    }
  }

  stdio::JsonText body{health::EncodeCondition(next)};
  auto written = present ? Store->Update(kConditionsState, key, body, revision)
                         : Store->Create(kConditionsState, key, body);
  wroteOwed(key, record, !adopted, written.has_value());
  if (!written) return written.error();
  if (!present) {
    if (Error err = confirmCreated(key, *settled, record, *written)) return err;
  }

  for (std::size_t i = 0; i < events.size(); ++i) tellOnce(record.Told[i].Key, events[i], record.Told[i].Event);
  return Error();
}

Error Keeper::confirmCreated(std::string_view key, std::uint64_t settledRevision, const Settled& record,
                             std::uint64_t created) {
  auto now = readRecord(kSettledState, key);
  if (!now) return now.error();
  // A clear since this write's record shows in the record that stands: it
  // is gone (moved to "cleared") or names another clear than the one this
  // write reopens. Any other record is this write's or one written on it.
  // A clear made on this very condition has changed its revision, so the
  // compare-and-set below leaves its work alone.
  if (now->present && (now->revision == settledRevision || !now->record.Cleared ||
                       now->record.Cleared == record.Cleared)) {
    return Error();
  }
  Error undone = Store->Delete(kConditionsState, key, created);
  if (undone && !is(undone, ErrChanged)) {
    return Error::Wrap(fmt::format("the condition {} raised from a view a clear had passed stays", key), undone);
  }
  return Error::CountingAs(fmt::format("the condition {} was raised and cleared while this settle wrote it", key),
                           {ErrChanged});
}

Error Keeper::clear(std::string_view key, std::uint64_t revision, Instant now, std::string_view why,
                    const health::Condition& was, const Shared& shared,
                    const std::map<std::string, std::int64_t>& mine) {
  {
    std::lock_guard lock(mu_);
    init();
    ++clearing_[std::string(key)];
  }
  // However the clear ends, settles waiting on it read again.
  struct Done {
    Keeper& k;
    std::string_view key;
    ~Done() {
      {
        std::lock_guard lock(k.mu_);
        if (auto it = k.clearing_.find(key); it != k.clearing_.end() && --it->second <= 0) k.clearing_.erase(it);
      }
      k.clearDone_.notify_all();
    }
  } done{*this, key};

  health::Event event;
  event.Condition = was;
  event.Name = std::string(health::kEventCleared);
  event.Change = std::string(health::kChangeCleared);
  event.At = now;
  event.Why = std::string(why);
  event.Cleared = now;
  event.Show = health::ShowKeeper(was.Key);

  // The record says what the clear owes and what reopening needs before
  // the condition goes, so that whichever keeper raises the key again
  // reopens it, and a keeper that finds the condition gone tells the clear
  // if this one cannot.
  const Settled* known = shared.Known();
  Settled record;
  record.Seen = Merged(mine, known ? known->Seen : std::map<std::string, std::int64_t>{});
  record.Cleared = now;
  record.Was = health::EncodeCondition(was);
  std::optional<std::vector<health::Event>> adopted;
  if (shared.settled.present && shared.settled.record.Cleared && mayTakeOver(key, shared.settled.record)) {
    adopted = sameOwed(shared.settled.record, {event}, was, false);
  }
  if (adopted) {
    // Another keeper's clear of the same condition, under way: this one
    // finishes it as that one would.
    event = std::move(adopted->front());
    record.Told = shared.settled.record.Told;
    record.Cleared = shared.settled.record.Cleared;
  } else {
    std::lock_guard lock(mu_);
    record.Told.push_back(OwedEvent{HistoryKey(now, ++seq_), health::EncodeEvent(event)});
  }
  auto settled = writeSettled(key, shared.settled, record);
  if (!settled) return settled.error();

  // The compare-and-set makes the clear fail when someone wrote the
  // condition since it was read.
  auto nulled = Store->Update(kConditionsState, key, stdio::JsonText{"null"}, revision);
  wroteOwed(key, record, !adopted, nulled.has_value());
  if (!nulled) return nulled.error();
  // The delete takes the null alone. A condition written on it since
  // (another keeper, having read the null, raising the key again) is theirs
  // and stays; the null did clear the condition read here, so that clear is
  // told all the same.
  if (Error err = Store->Delete(kConditionsState, key, *nulled); err && !is(err, ErrChanged)) return err;

  tellOnce(record.Told.front().Key, event, record.Told.front().Event);
  keepCleared(key, std::move(record), *settled);
  return Error();
}

void Keeper::keepCleared(std::string_view key, Settled record, std::uint64_t settledRevision) {
  record.Told.clear();
  stdio::JsonText body{EncodeSettled(record)};
  Error kept = Store->CreateTTL(kClearedState, key, body, health::kReopenWithin);
  if (is(kept, ErrChanged)) {
    // The memory of an earlier clear, reopened since: this one replaces it.
    if (Error err = Store->Delete(kClearedState, key, std::nullopt)) {
      kept = err;
    } else {
      kept = Store->CreateTTL(kClearedState, key, body, health::kReopenWithin);
    }
  }
  if (kept && !is(kept, ErrChanged)) {
    // The record stays in "settled", where it serves as well, without the
    // lifetime.
    logLine("the clear of {} could not be remembered for a reopening: {}", key, kept.text());
    return;
  }
  // A record written since (the key raised again) is the raiser's and stays.
  if (Error err = Store->Delete(kSettledState, key, settledRevision); err && !is(err, ErrChanged)) {
    logLine("the keepers' record of {} stays after its clear: {}", key, err.text());
  }
}

void Keeper::tellOnce(const std::string& historyKey, const health::Event& event, const std::string& json) {
  {
    std::lock_guard lock(mu_);
    lastOwed_.insert_or_assign(std::string(event.Condition.Key), owedMark(historyKey, json));
  }
  std::string key = historyKey;
  for (int tries = 1;; ++tries) {
    auto kept = Store->Create(kHistoryState, key, stdio::JsonText{json});
    if (kept) break;
    if (is(kept.error(), ErrChanged)) {
      // Kept already by another keeper of this write, which says it too; or
      // another event took the key (told in the same nanosecond with the
      // same number by another process), and this one takes the next.
      auto there = Store->Get(kHistoryState, key);
      if (there && *there && json::TrimBlanks((*there)->Value) == json::TrimBlanks(json)) return;
      if (there && tries < kConditionWrites) {
        // The next number, so that every keeper telling this event walks
        // the same keys and finds it where the first one kept it.
        std::uint64_t n = 0;
        const std::string_view number = std::string_view(key).substr(key.rfind('-') + 1);
        std::from_chars(number.data(), number.data() + number.size(), n);
        key = HistoryKey(event.At, n + 1);
        std::lock_guard lock(mu_);
        seq_ = std::max(seq_, n + 1);
        continue;
      }
    }
    // Neither failure undoes the condition's write: the event is lost to
    // one reader, not the condition to all. Written again under its key
    // until it stands (RetryDue).
    logLine("the {} of {} could not be kept in history: {}", event.Change, event.Condition.Key, kept.error().text());
    if (!is(kept.error(), ErrChanged)) {
      std::lock_guard lock(mu_);
      unkept_.insert_or_assign(key, event);
      owedHistory_.Failed(key, kept.error().text(), clock(), Again);
      owedMore_.notify_all();
    }
    break;
  }
  if (Say) {
    if (Error err = Say(event)) {
      logLine("the {} of {} could NOT be said on the seat: {}", event.Change, event.Condition.Key, err.text());
    }
  }
}

void Keeper::tell(health::Event event) {
  std::string historyKey;
  {
    std::lock_guard lock(mu_);
    historyKey = HistoryKey(event.At, ++seq_);
  }
  // Neither failure undoes the condition's write: the event is lost to one
  // reader, not the condition to all.
  auto kept = Store->Create(kHistoryState, historyKey, stdio::JsonText{health::EncodeEvent(event)});
  if (!kept) {
    logLine("the {} of {} could not be kept in history: {}", event.Change, event.Condition.Key, kept.error().text());
    // Written again under the same key until it stands (RetryDue). A key
    // already taken is no refusal to wait out.
    if (!is(kept.error(), ErrChanged)) {
      std::lock_guard lock(mu_);
      unkept_.insert_or_assign(historyKey, event);
      owedHistory_.Failed(historyKey, kept.error().text(), clock(), Again);
      owedMore_.notify_all();
    }
  }
  if (Say) {
    if (Error err = Say(event)) {
      logLine("the {} of {} could NOT be said on the seat: {}", event.Change, event.Condition.Key, err.text());
    }
  }
}

Result<std::vector<health::Condition>> Keeper::Open() {
  auto keys = Store->Keys(kConditionsState);
  if (!keys) return Fail(keys.error());
  std::vector<health::Condition> open;
  open.reserve(keys->size());
  for (const std::string& key : *keys) {
    auto got = Store->Get(kConditionsState, key);
    if (!got) return Fail(got.error());
    if (!got->has_value() || isNull((*got)->Value)) continue;
    auto decoded = health::DecodeCondition((*got)->Value);
    if (!decoded) {
      return Fail(Error::Wrap(fmt::format("the condition {} on the bus cannot be read", key), decoded.error()));
    }
    open.push_back(std::move(*decoded));
  }
  health::Order(open);
  return open;
}

}  // namespace orvel::conditions

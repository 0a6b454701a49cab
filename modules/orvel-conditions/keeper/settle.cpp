// Settling: taking findings in, settling a key by compare-and-set with
// retries, clearing a condition whose finding went, telling transitions,
// and reading every open condition.
#include <algorithm>
#include <utility>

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

}  // namespace

Error Keeper::OnFinding(std::string_view observer, std::string_view key, std::string_view value, bool deleted) {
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

Error Keeper::settleOnce(std::string_view key) {
  const Instant now = clock();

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

  std::optional<health::Finding> finding;
  std::optional<conditions::Held> hold;
  std::optional<health::Event> untold;
  {
    std::unique_lock lock(mu_);
    init();
    // A settle that read the key while this keeper's clear of it was under
    // way (its null, perhaps before the memo is kept, or its absence before
    // the clear is told) would otherwise raise anew what reopens, or tell
    // its raise before that clear is told. So it waits for the clear to be
    // told and reads again.
    if (clearing_.contains(key)) {
      clearDone_.wait(lock, [&] { return !clearing_.contains(key); });
      return Error::CountingAs(fmt::format("the condition {} was being cleared", key), {ErrChanged});
    }
    if (auto it = untold_.find(key); it != untold_.end()) {
      untold = std::move(it->second);
      untold_.erase(it);
    }
    finding = wanted(key);
    hold = holdFor(key, finding, exists, now);
  }
  // A clear of this keeper whose delete was refused is told once its null
  // is gone: found gone or written over, or removed or written over here.
  auto tellUntold = [&] {
    if (untold) tell(*std::exchange(untold, std::nullopt));
  };
  auto keepUntold = [&] {
    if (!untold) return;
    std::lock_guard lock(mu_);
    untold_.try_emplace(std::string(key), *std::exchange(untold, std::nullopt));
  };
  if (!leftoverNull) tellUntold();

  if (!finding) {
    dropHeld(key, "its finding went while its module was delivered");
    if (exists) return clear(key, revision, now, "its finding went", was);
    if (leftoverNull) {
      // Finish the clear that left it: the null on its revision first, then
      // the delete of that null alone, so that a condition written meanwhile
      // (by another keeper) stays. The "cleared" of this keeper's own clear
      // is told now; a null left otherwise (by another keeper, or before a
      // restart) has nothing to tell it with.
      auto nulled = Store->Update(kConditionsState, key, stdio::JsonText{"null"}, revision);
      if (!nulled) {
        keepUntold();
        return nulled.error();
      }
      Error deleted = Store->Delete(kConditionsState, key, *nulled);
      if (deleted && !is(deleted, ErrChanged)) {
        keepUntold();
        return deleted;
      }
      tellUntold();
    }
    return Error();
  }
  if (hold) {
    keepUntold();
    return keepHeld(*hold);
  }
  dropHeld(key, "");

  health::Condition next = derive(key, exists, *finding, now, was);
  std::vector<health::Event> events = Transitions(exists, was, next);
  if (exists && events.empty() && SameBody(was, next)) return Error();

  stdio::JsonText body{health::EncodeCondition(next)};
  auto written = present ? Store->Update(kConditionsState, key, body, revision)
                         : Store->Create(kConditionsState, key, body);
  if (!written) {
    keepUntold();
    return written.error();
  }

  {
    std::lock_guard lock(mu_);
    if (auto it = cleared_.find(key); it != cleared_.end()) cleared_.erase(it);
  }
  tellUntold();

  for (health::Event& event : events) {
    event.Condition = next;
    event.At = now;
    event.Name = std::string(health::EventFor(event.Change));
    event.Show = health::ShowKeeper(next.Key);
    tell(std::move(event));
  }
  return Error();
}

Error Keeper::clear(std::string_view key, std::uint64_t revision, Instant now, std::string_view why,
                    const health::Condition& was) {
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

  // The compare-and-set makes the clear fail when someone wrote the
  // condition since it was read.
  auto nulled = Store->Update(kConditionsState, key, stdio::JsonText{"null"}, revision);
  if (!nulled) return nulled.error();
  // Remembered before the key goes, so that a raise of it settled here
  // once it is gone reopens it, whenever that settle read the key.
  {
    std::lock_guard lock(mu_);
    cleared_.insert_or_assign(std::string(key),
                              ClearedMemo{now, was.Count, was.Began(), was.Gaps, was.Silenced, was.Tried});
  }
  health::Event event;
  event.Condition = was;
  event.Name = std::string(health::kEventCleared);
  event.Change = std::string(health::kChangeCleared);
  event.At = now;
  event.Why = std::string(why);
  event.Cleared = now;
  event.Show = health::ShowKeeper(was.Key);
  // The delete takes the null alone. A condition written on it since
  // (another keeper, having read the null, raising the key again) is theirs
  // and stays; the null did clear the condition read here, so that clear is
  // remembered and told all the same.
  if (Error err = Store->Delete(kConditionsState, key, *nulled); err && !is(err, ErrChanged)) {
    // The null stands, so no condition is open and the memo stays; the
    // settle owed for this failure removes the null and tells the clear
    // (settleOnce), once.
    std::lock_guard lock(mu_);
    untold_.insert_or_assign(std::string(key), std::move(event));
    return err;
  }
  tell(std::move(event));
  return Error();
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

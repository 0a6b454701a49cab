// Derivation: the next condition from the stored one, the finding that
// raises its key, the healers' attempts and the memory of a recent clear;
// and the transitions between two conditions.
#include "modules/orvel-conditions/keeper/derive.h"

#include <algorithm>

#include "modules/orvel-conditions/keeper/keeper.h"
#include "sdk/base/runes.h"
#include "sdk/health/condition.h"
#include "sdk/health/json_form.h"

namespace orvel::conditions {

health::Condition Keeper::derive(std::string_view key, bool exists, const health::Finding& finding, Instant now,
                                 const health::Condition& was, const std::optional<ClearedMemo>& memo) {
  health::Condition next;
  if (exists) {
    next = was;
    fromFinding(next, now, finding);
  } else {
    next.Key = std::string(key);
    next.Raised = now;
    next.Count = 1;
    next.Resolver = std::string(health::kResolverSelf);
    fromFinding(next, now, finding);

    if (memo && now - memo->at <= health::kReopenWithin) {
      next.Count = memo->count + 1;
      next.First = memo->began;
      next.Gaps = memo->gaps;
      next.Gaps.push_back(health::Gap{memo->at, now});
      if (next.Gaps.size() > health::kKeptGaps) {
        // The oldest span still covered now starts where the newest gap
        // that falls away ended.
        const std::size_t drop = next.Gaps.size() - health::kKeptGaps;
        next.First = next.Gaps[drop - 1].Reopened;
        next.Gaps.erase(next.Gaps.begin(), next.Gaps.begin() + static_cast<std::ptrdiff_t>(drop));
      }
      if (memo->silenced && now < memo->silenced->Until) next.Silenced = memo->silenced;
      next.Tried = memo->tried;
    }
  }

  overlay(next, now);

  if (!exists) {
    std::string note;
    {
      std::lock_guard lock(mu_);
      if (auto it = outOfHold_.find(key); it != outOfHold_.end()) note = it->second;
    }
    if (!note.empty()) next.Explanation = std::string(orvel::TrimSpace(next.Explanation + " " + note));
  }

  if (next.Silenced && !(now < next.Silenced->Until)) next.Silenced.reset();
  return next;
}

// `now` is not used: a finding's times are its own, not the keeper's clock.
void Keeper::fromFinding(health::Condition& c, Instant /*now*/, const health::Finding& f) {
  const bool escalated = c.Escalated();

  c.Kind = f.Kind;
  c.Subject = f.Subject;
  c.Summary = f.Summary;
  c.Source = f.Source;
  c.Headline = f.Headline;
  c.Explanation = f.Explanation;
  c.Resolved = f.Resolved;
  c.Needs = f.Needs;
  c.Actions = f.Actions;

  // An escalated condition never drops back to a warning because an
  // observer says so; the operator has it now.
  if (!escalated || f.Severity == health::kUrgent) c.Severity = f.Severity;
  if (!escalated) c.Resolver = f.Resolver.empty() ? std::string(health::kResolverSelf) : f.Resolver;

  if (!f.Evidence.empty()) {
    c.Evidence = f.Evidence;
    c.LastObserved = f.Evidence.front().At;
  } else if (c.Evidence.empty()) {
    c.Evidence = {health::Evidence{f.At, f.Summary}};
    c.LastObserved = f.At;
  }
  c.Observations = static_cast<std::int64_t>(c.Evidence.size());
  // An empty action list is written [] by the condition's JSON form.
}

void Keeper::overlay(health::Condition& c, Instant /*now*/) {
  std::vector<health::Attempt> mine;
  {
    std::lock_guard lock(mu_);
    for (const auto& [key, attempt] : attempts_) {
      if (attempt.Condition == c.Key) mine.push_back(attempt);
    }
  }
  std::stable_sort(mine.begin(), mine.end(),
                   [](const health::Attempt& a, const health::Attempt& b) { return a.Begun < b.Begun; });

  for (const health::Attempt& attempt : mine) {
    health::Tried entry = attempt.Tried();
    if (!ContainsTried(c.Tried, entry)) c.Tried.push_back(std::move(entry));
    if (attempt.Outcome == health::kOutcomeEscalated) {
      c.Resolver = std::string(health::kResolverOperator);
      c.Severity = std::string(health::kUrgent);
    } else if (c.Resolver != health::kResolverOperator) {
      c.Resolver = health::ResolverHealer(attempt.Healer);
    }
  }
  if (c.Tried.size() > health::kKeptTried) {
    // Attempts whose entries fell away earlier are still in the attempts
    // and were appended again above; ordered by their instants they fall
    // away again, where left in place they would rotate the list at every
    // settle.
    std::stable_sort(c.Tried.begin(), c.Tried.end(),
                     [](const health::Tried& a, const health::Tried& b) { return a.At < b.At; });
    c.Tried.erase(c.Tried.begin(), c.Tried.end() - static_cast<std::ptrdiff_t>(health::kKeptTried));
  }
}

bool ContainsTried(const std::vector<health::Tried>& list, const health::Tried& entry) {
  return std::any_of(list.begin(), list.end(), [&](const health::Tried& t) {
    return t.At == entry.At && t.By == entry.By && t.What == entry.What;
  });
}

namespace {

health::Event change(std::string_view word, std::string was = "", std::string why = "") {
  health::Event e;
  e.Change = std::string(word);
  e.Was = std::move(was);
  e.Why = std::move(why);
  return e;
}

std::string actionsJson(const std::vector<health::Action>& actions) {
  std::string out = "[";
  for (std::size_t i = 0; i < actions.size(); ++i) {
    if (i > 0) out += ',';
    health::AppendJson(out, actions[i]);
  }
  out += ']';
  return out;
}

}  // namespace

std::vector<health::Event> Transitions(bool exists, const health::Condition& was, const health::Condition& next) {
  std::vector<health::Event> out;
  if (!exists) {
    out.push_back(change(next.Count >= 2 ? health::kChangeReopened : health::kChangeRaised));
    return out;
  }
  if (was.Severity != next.Severity) out.push_back(change(health::kChangeSeverity, was.Severity));
  if (was.Resolver != next.Resolver) out.push_back(change(health::kChangeResolver, was.Resolver));
  if (!was.Silenced && next.Silenced) {
    out.push_back(change(health::kChangeSilenced, "", next.Silenced->Why));
  } else if (was.Silenced && !next.Silenced) {
    out.push_back(change(health::kChangeSilenceEnded));
  }
  if (was.Needs != next.Needs || !SameActions(was.Actions, next.Actions)) {
    out.push_back(change(health::kChangeWords, was.Needs));
  }
  return out;
}

bool SameActions(const std::vector<health::Action>& a, const std::vector<health::Action>& b) {
  if (a.empty() && b.empty()) return true;
  return actionsJson(a) == actionsJson(b);
}

bool SameBody(const health::Condition& a, const health::Condition& b) {
  // Equal records encode equally; only unequal ones need encoding, as some
  // differences (an absent list and an empty one) write the same JSON.
  return a == b || health::EncodeCondition(a) == health::EncodeCondition(b);
}

}  // namespace orvel::conditions

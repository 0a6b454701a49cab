// The follower of one first view: the ask loop, the paged full ask with the
// replay of events heard meanwhile, and the application of view events.
#include "views/follow.h"

#include <algorithm>
#include <set>

#include "sdk/base/instant.h"
#include "sdk/gofmt/gofmt.h"
#include "sdk/json/instant.h"

namespace orvel::views {

void Follower::init() {
  if (inited_) return;
  inited_ = true;
  st_ = views::Status{};
  st_.Owner = Owner;
  st_.Tool = Tool;
  st_.State = State;
}

Instant Follower::now() {
  if (Now) return Now();
  return SystemNow();
}

views::Status Follower::snapshot() const {
  views::Status s = st_;
  s.Keys = static_cast<std::int64_t>(values_.size());
  return s;
}

views::Status Follower::Status() {
  std::lock_guard lock(mu_);
  init();
  return snapshot();
}

const stdio::Signal& Follower::Ready() {
  std::lock_guard lock(mu_);
  init();
  return ready_;
}

std::map<std::string, json::Raw> Follower::Values() {
  std::lock_guard lock(mu_);
  init();
  return values_;
}

bool Follower::Asking() {
  std::lock_guard lock(mu_);
  return asking_;
}

Error Follower::Start(const Context& ctx) { return askUntil(ctx, "start", false); }

Error Follower::Again(const Context& ctx, std::string_view why) {
  return askUntil(ctx, fmt::format("by hand: {}", why), true);
}

Error Follower::askUntil(const Context& ctx, std::string why, bool byHand) {
  {
    std::lock_guard lock(mu_);
    init();
    if (asking_) return Error();  // the running loop serves this request
    asking_ = true;
    during_.clear();
    st_.Why = std::move(why);
    if (byHand) ++st_.ByHand;
  }
  struct Done {
    Follower* f;
    ~Done() {
      std::lock_guard lock(f->mu_);
      f->asking_ = false;
    }
  } done{this};

  const Instant start = now();
  const Duration bound = Bound != Duration::zero() ? Bound : views::kBound;
  Duration pause = Wait != Duration::zero() ? Wait : kFirstPause;
  for (;;) {
    Error err = askOnce(ctx);
    if (!err) return Error();
    // The bound counts from this loop's start, not from the last answer, so
    // a loop begun by hand on a view answered long ago also waits it out.
    const Instant failedAt = now();
    bool raisedNow = false;
    views::Status copy;
    {
      std::lock_guard lock(mu_);
      st_.Error = err.text();
      if (!st_.Raised && failedAt - start >= bound) {
        st_.Raised = true;
        raisedNow = true;
      }
      copy = snapshot();
    }
    logLine("the first view {} of {}'s {} is not answered ({}): asked again in {}", Tool, Owner, State, err.text(),
            gofmt::Duration(pause));
    if (raisedNow && Raise) Raise(copy);
    if (Pause) {
      (void)Pause(ctx, pause);
    } else {
      (void)ctx.Sleep(pause);
    }
    if (Error ended = ctx.Err()) return ended;
    pause = std::min(pause * 2, kLongestPause);
  }
}

Error Follower::askOnce(const Context& ctx) {
  const Instant asked = now();
  {
    std::lock_guard lock(mu_);
    init();
    st_.Asked = asked;
    ++st_.Asks;
  }

  std::map<std::string, json::Raw> fresh;
  std::uint64_t revision = 0;
  Instant created;
  std::string cursor;
  // An owner whose cursors run in a circle would keep this ask going for
  // ever: a cursor that comes back ends the paging as one repeated at once
  // does.
  std::set<std::string> used;
  for (bool firstPage = true;; firstPage = false) {
    if (!Ask) return Error::New("views: the follower has no way to ask its owner");
    auto page = Ask(ctx, cursor);
    if (!page) return page.error();  // nothing of the pages so far is kept
    if (firstPage) {
      revision = page->Revision;
      created = page->Created;
    }
    for (auto& [key, value] : page->Values) fresh[key] = std::move(value);
    used.insert(cursor);
    if (page->Next.empty() || used.contains(page->Next)) break;
    cursor = page->Next;
  }

  const Instant answered = now();
  std::map<std::string, json::Raw> old;
  std::map<std::string, json::Raw> picture;
  views::Status copy;
  bool wasRaised = false;
  {
    std::lock_guard lock(mu_);
    old = std::move(values_);
    values_ = std::move(fresh);
    st_.Revision = revision;
    st_.Created = created;
    st_.Answered = answered;
    wasRaised = st_.Raised;
    st_.Raised = false;
    st_.Error.clear();
    std::vector<Event> taken = std::move(during_);
    during_.clear();
    // Only what follows the new answer's revision exactly is replayed; after
    // a missing revision nothing is, and the next live event shows the gap.
    std::stable_sort(taken.begin(), taken.end(),
                     [](const Event& a, const Event& b) { return a.Revision < b.Revision; });
    for (const Event& e : taken) {
      if (e.Created != st_.Created || e.Revision != st_.Revision + 1 || e.Gap) continue;
      if (e.Deleted) {
        values_.erase(e.Key);
      } else {
        values_[e.Key] = e.Value;
      }
      st_.Revision = e.Revision;
    }
    picture = values_;
    copy = snapshot();
    if (!answered_) {
      answered_ = true;
      ready_.Raise();
    }
  }

  if (wasRaised && Clear) Clear(copy);
  if (Changed) {
    for (const auto& [key, value] : picture) {
      auto was = old.find(key);
      if (was == old.end() || was->second != value) Changed(key, value, false);
    }
    for (const auto& [key, value] : old) {
      if (!picture.contains(key)) Changed(key, json::Raw(), true);
    }
  }
  return Error();
}

std::pair<bool, std::string> Follower::Apply(const Event& event) {
  {
    std::lock_guard lock(mu_);
    init();
    if (asking_) during_.push_back(event);
    if (!answered_) return {false, ""};
    if (event.Created != st_.Created) {
      return {true, fmt::format("{}'s {} was made again (or not marked when the first view was answered): "
                                "created {}, held {}",
                                Owner, State, json::InstantSecondsText(event.Created),
                                json::InstantSecondsText(st_.Created))};
    }
    if (event.Revision <= st_.Revision) return {false, ""};  // stale
    if (event.Revision > st_.Revision + 1) {
      return {true, fmt::format("{}'s {} at revision {}, the picture holds {}: {} changes missed", Owner, State,
                                event.Revision, st_.Revision, event.Revision - st_.Revision)};
    }
    if (event.Gap) {
      return {true,
              fmt::format("{}'s {}.{} at revision {} was too large to carry", Owner, State, event.Key, event.Revision)};
    }
    if (event.Deleted) {
      values_.erase(event.Key);
    } else {
      values_[event.Key] = event.Value;
    }
    st_.Revision = event.Revision;
  }
  if (Changed) Changed(event.Key, event.Value, event.Deleted);
  return {false, ""};
}

}  // namespace orvel::views

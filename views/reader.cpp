// The first-view reader: followers wired to the bus and to the findings,
// watchers of the pictures, and the two tools.
#include "views/reader.h"

#include <algorithm>

#include "sdk/base/instant.h"
#include "sdk/base/runes.h"
#include "sdk/gofmt/gofmt.h"
#include "sdk/json/writer.h"
#include "sdk/stdio/bus.h"
#include "sdk/stdio/tasks.h"

namespace orvel::views {

namespace {

// Ties each Follower to the bus, the findings and the watchers of its picture. Follow builds a
// follower and installs callbacks that lead back into the reader; Start gives each one a task that
// subscribes and then asks for the first view. From there an event enters through hear, goes to
// Follower::Apply, and the resulting changes come out through tell. Shared maps are copied from
// under mu_ and used after it is released, so callbacks may call the reader again. Follower
// callbacks hold the reader weakly, while start tasks and tools own it.
constexpr Duration kFirstSubscribePause = std::chrono::seconds(2);
constexpr Duration kLongestSubscribePause = std::chrono::seconds(60);

// Both descriptions are compared word for word in reader_test.cpp, so a change of wording here
// needs the same change there.
constexpr std::string_view kFirstViewsDescription =
    "Where each first view this module keeps stands (kestrow/hq ADR 0615): the owner and its tool, the revision "
    "the picture holds, when it was asked and answered, how many asks (by hand among them) and whether its "
    "condition is raised. (r)";
constexpr std::string_view kFirstViewAgainDescription =
    "Ask a first view again by hand, for the state named (<owner>.<state>), or every one with none: a hand act, "
    "for a picture the operator doubts. Answers where it stands after. (a)";

}  // namespace

std::string EventName(std::string_view state) { return fmt::format("views.{}", state); }

// make_shared needs a public constructor; the private Passkey type steers callers here instead.
// Shared ownership is required because Start and Tools call shared_from_this.
std::shared_ptr<Reader> Reader::Make() { return std::make_shared<Reader>(Passkey{}); }

Instant Reader::nowTime() {
  if (Now) return Now();
  return SystemNow();
}

// Logf, Now, Pause, Bound and Wait are copied into the follower here, so setting them later does
// not reach it. Findings and Changed are read from the reader at each use.
std::shared_ptr<Follower> Reader::Follow(const std::string& owner, const std::string& state, const std::string& tool) {
  const std::string name = owner + "." + state;
  auto f = std::make_shared<Follower>();
  f->Owner = owner;
  f->Tool = tool;
  f->State = state;
  f->Logf = Logf;
  f->Now = Now;
  f->Pause = Pause;
  f->Bound = Bound;
  f->Wait = Wait;
  f->Ask = [tool](const Context&, const std::string& after) -> Result<Answer> {
    json::Value body = {{"values", true}};
    // The first page is asked with {"values":true}; a cursor such as p2 makes it
    // {"after":"p2","values":true}.
    if (!after.empty()) body["after"] = after;
    auto raw = stdio::Ask(tool, json::Write(body));
    if (!raw) return Fail(raw.error());
    return DecodeAnswer(*raw);
  };
  // The follower's callbacks must not keep the reader alive: it owns them.
  std::weak_ptr<Reader> weak = weak_from_this();
  f->Raise = [weak](const Status& s) {
    if (auto r = weak.lock()) r->raise(s);
  };
  f->Clear = [weak](const Status& s) {
    if (auto r = weak.lock()) r->clear(s);
  };
  f->Changed = [weak, name](const std::string& key, const json::Raw& value, bool deleted) {
    if (auto r = weak.lock()) r->tell(name, key, value, deleted);
  };

  std::lock_guard lock(mu_);
  followers_[name] = f;
  // followers_ is sorted by name, so this list is what keeps the order of Follow for Start,
  // Statuses and asks by hand.
  order_.push_back(name);
  byOwner_[owner][state] = f;
  return f;
}

void Reader::tell(const std::string& followed, const std::string& key, const json::Raw& value, bool deleted) {
  std::vector<WatchHandler> handlers;
  {
    // The handlers are copied out because mu_ is not recursive: a watcher that called Follows or
    // Watch under it would deadlock.
    std::lock_guard lock(mu_);
    if (auto it = watchers_.find(followed); it != watchers_.end()) handlers = it->second;
  }
  for (const auto& h : handlers) h(key, value, deleted);
  if (Changed) Changed(followed, key, value, deleted);
}

void Reader::Start(const Context& ctx) {
  std::vector<std::shared_ptr<Follower>> started;
  {
    std::lock_guard lock(mu_);
    for (const auto& name : order_) started.push_back(followers_.at(name));
  }
  auto self = shared_from_this();
  for (auto& f : started) {
    // The task owns the reader and a copy of the context, so the caller may let go of both once
    // Start returns.
    stdio::Tasks::Go([self, f, ctx] { self->follow(f, ctx); });
  }
}

void Reader::follow(const std::shared_ptr<Follower>& f, const Context& ctx) {
  const std::string topic = f->Owner + "." + EventName(f->State);
  // Subscribing comes first, so that no event after the first answer is
  // missed.
  for (Duration pause = kFirstSubscribePause;;) {
    Error err = stdio::Subscribe(topic, hear(f));
    if (!err) break;
    logLine("not hearing {}'s {} events yet ({}); asking again in {}", f->Owner, f->State, err.text(),
            gofmt::Duration(pause));
    if (Pause) {
      (void)Pause(ctx, pause);
    } else {
      (void)ctx.Sleep(pause);
    }
    // The pause's own result is ignored; this check is what stops a cancelled task from
    // subscribing again.
    if (ctx.Done()) return;
    // Doubling from 2 seconds gives 4, 8, 16 and 32; the next value, 64, is cut to 60 and stays
    // there.
    pause = std::min(pause * 2, kLongestSubscribePause);
  }
  if (Error err = f->Start(ctx)) logLine("the first view {} was not answered: {}", f->Tool, err.text());
}

stdio::EventHandler Reader::hear(std::shared_ptr<Follower> f) {
  std::weak_ptr<Reader> weak = weak_from_this();
  return [weak, f](const stdio::Envelope& envelope) -> Error {
    auto r = weak.lock();
    if (!r) return Error();
    auto event = DecodeEvent(envelope.Body);
    if (!event) {
      r->logLine("views: {} is not a views event, dropped: {}", envelope.Key, event.error().text());
      return Error();
    }
    // The event names its own state, which is checked besides the topic; one for another state is
    // ignored without a log line.
    if (event->State != f->State) return Error();
    auto [gap, why] = f->Apply(*event);
    if (gap) {
      r->logLine("views: a gap in {} ({}): its first view {} is asked once more", event->State, why, f->Tool);
      // Again waits for the owner, so it runs on its own task and the bus gets its reply at once.
      // The reason is moved away here, which is why the log line comes first.
      stdio::Tasks::Go([f, why = std::move(why)] { (void)f->Again(Context::Background(), why); });
    }
    // The bus is never handed back a bad event: there is nothing it could
    // do about one.
    return Error();
  };
}

bool Reader::Follows(std::string_view followed) {
  std::lock_guard lock(mu_);
  return followers_.find(followed) != followers_.end();
}

Error Reader::Watch(const std::string& followed, WatchHandler handler) {
  std::shared_ptr<Follower> f;
  {
    std::lock_guard lock(mu_);
    auto it = followers_.find(followed);
    if (it == followers_.end()) return Error::New(fmt::format("{} is not a state this module follows", followed));
    f = it->second;
  }
  // Waiting happens without mu_, otherwise a silent owner would block tell and the other methods
  // that need the lock.
  f->Ready().Wait();
  {
    std::lock_guard lock(mu_);
    // Registered before the picture is read: in the other order, a change falling between the two
    // steps would never reach the handler.
    watchers_[followed].push_back(handler);
  }
  for (const auto& [key, value] : f->Values()) handler(key, value, false);
  return Error();
}

std::vector<Status> Reader::Statuses() {
  std::vector<std::shared_ptr<Follower>> listed;
  {
    std::lock_guard lock(mu_);
    for (const auto& name : order_) listed.push_back(followers_.at(name));
  }
  // Each follower's standing is taken under its own lock, not the reader's.
  std::vector<Status> out;
  out.reserve(listed.size());
  for (const auto& f : listed) out.push_back(f->Status());
  return out;
}

// raise and clear both build their key here from the follower's status, so the delete hits the key
// that was put.
Result<KeyedFinding> Reader::findingKey(const Status& status) { return UnansweredFinding(Module, status, nowTime()); }

void Reader::raise(const Status& status) {
  logLine("the first view {} of {}'s {} is unanswered past its bound: {}", status.Tool, status.Owner, status.State,
          status.Error);
  if (!Findings) return;
  auto made = findingKey(status);
  // A finding that cannot be built and one that cannot be stored end in the same log line; neither
  // is retried here.
  Error err = made ? Findings->Put(made->key, made->bytes) : made.error();
  if (err) logLine("the finding of the unanswered first view {} could not be written: {}", status.Tool, err.text());
}

void Reader::clear(const Status& status) {
  if (!Findings) return;
  auto made = findingKey(status);
  Error err = made ? Findings->Delete(made->key) : made.error();
  if (err) logLine("the finding of the first view {} could not be cleared: {}", status.Tool, err.text());
}

stdio::JsonText Reader::listing() {
  // Written here rather than as a value so that each status keeps its
  // fields in their declared order.
  std::string out = "{\"views\":[";
  bool first = true;
  for (const auto& s : Statuses()) {
    if (!first) out += ",";
    first = false;
    out += EncodeStatus(s);
  }
  // With no state followed the result is {"views":[]}.
  out += "]}";
  return stdio::JsonText{std::move(out)};
}

Result<stdio::ToolAnswer> Reader::askByHand(const json::Value& arguments) {
  std::string name;
  if (arguments.is_object()) {
    if (auto it = arguments.find("state"); it != arguments.end() && it->is_string()) {
      // Blanks around the name are dropped. A missing, blank or non-text state leaves the name
      // empty, which selects every follower below.
      name = std::string(orvel::TrimSpace(it->get<std::string>()));
    }
  }
  std::vector<std::shared_ptr<Follower>> asked;
  {
    std::lock_guard lock(mu_);
    for (const auto& n : order_) {
      if (name.empty() || n == name) asked.push_back(followers_.at(n));
    }
  }
  if (asked.empty()) return Fail(Error::New(fmt::format("{} is not a state this module follows", gofmt::Quote(name))));
  // One after the other: each waits until its owner has answered.
  for (const auto& f : asked) {
    // The first failure ends the call, so followers later in the order are then not asked.
    if (Error err = f->Again(Context::Background(), "the operator asked")) return Fail(err);
  }
  return listing();
}

std::vector<stdio::Tool> Reader::Tools(std::string_view prefix) {
  auto self = shared_from_this();
  stdio::Tool listingTool;
  listingTool.Name = fmt::format("{}_first_views", prefix);
  listingTool.Description = kFirstViewsDescription;
  listingTool.Run = [self](const stdio::Call&) -> Result<stdio::ToolAnswer> { return self->listing(); };

  stdio::Tool again;
  again.Name = fmt::format("{}_first_view_again", prefix);
  again.Description = kFirstViewAgainDescription;
  again.Input = json::Value{
      {"type", "object"},
      {"properties",
       {{"state", {{"type", "string"}, {"description", "<owner>.<state>; none asks every first view"}}}}}};
  again.Run = [self](const stdio::Call& call) { return self->askByHand(call.Arguments); };
  return {std::move(listingTool), std::move(again)};
}

}  // namespace orvel::views

// The follower's queue and task, and Watch.
#include "sdk/stdio/internal/follower.h"

#include <thread>

#include <fmt/format.h>

#include "sdk/json/writer.h"
#include "sdk/stdio/internal/log.h"
#include "sdk/stdio/internal/session.h"
#include "sdk/stdio/watch.h"
#include "sdk/wire/methods.h"
#include "sdk/wire/state.h"

namespace orvel::stdio {

namespace {
constexpr Duration kWatchTimeout = std::chrono::seconds(30);
}

std::shared_ptr<Follower> Follower::newFollower(std::string what, ChangeHandler handle) {
  std::shared_ptr<Follower> f(new Follower(std::move(what), std::move(handle)));
  // The task holds the follower until it is stopped.
  std::thread([f] { f->run(); }).detach();
  return f;
}

std::string Follower::describe(const StateChange& change) { return change.Op + " " + change.Key; }

namespace {
bool Replaceable(const std::string& op) { return op == "put" || op == "delete"; }
}  // namespace

void Follower::push(Followed item) {
  std::lock_guard lock(mu_);
  if (stopping_) {  // the task has ended or is ending: nothing more is handed over
    if (item.done) item.done->Raise();
    return;
  }
  // Only changes taken while the queue is long are indexed, so a handler
  // that keeps up costs no index at all.
  if (!item.done) {
    if (!Replaceable(item.change.Op)) {
      if (!waiting_.empty()) waiting_.erase(item.change.Key);  // what follows it never goes before it
    } else if (items_.size() >= kCoalesceFrom) {
      auto [at, fresh] = waiting_.try_emplace(item.change.Key, popped_ + items_.size());
      if (!fresh) {
        items_[at->second - popped_].change = std::move(item.change);
        return;  // the task is already woken for the one replaced
      }
    }
  }
  items_.push_back(std::move(item));
  woken_ = true;
  wake_.notify_one();
}

void Follower::take(StateChange change) { push(Followed{std::move(change), nullptr}); }

std::shared_ptr<Signal> Follower::handled() {
  auto done = std::make_shared<Signal>();
  push(Followed{StateChange{}, done});
  return done;
}

void Follower::stop() {
  std::lock_guard lock(mu_);
  stopping_ = true;
  woken_ = true;
  wake_.notify_one();
}

void Follower::run() {
  for (;;) {
    Followed item;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [&] { return woken_ || !items_.empty(); });
      woken_ = false;
      if (items_.empty()) {
        if (stopping_) return;
        continue;
      }
      item = std::move(items_.front());
      items_.pop_front();
      if (!item.done && !waiting_.empty()) {
        if (auto at = waiting_.find(item.change.Key); at != waiting_.end() && at->second == popped_) {
          waiting_.erase(at);
        }
      }
      ++popped_;
      if (!items_.empty()) woken_ = true;  // more to hand over after this one
    }
    if (item.done) {
      item.done->Raise();
      continue;
    }
    if (Error err = handle_(item.change)) {
      SdkLog(fmt::format("{}: the handler did not take {}: {}; the next change hands it again", what_,
                         describe(item.change), err.text()));
    }
  }
}

Error Watch(const std::string& state, const std::string& key, ChangeHandler handle) {
  auto session = live();
  if (!session) return session.error();
  std::string id = (*session)->newID();
  auto follower = Follower::newFollower("the watch " + id + " of the state " + state, std::move(handle));
  (*session)->addWatch(id, follower);
  auto out = (*session)->askAs(id, wire::kStateWatch,
                               wire::EncodeStateRequest(wire::StateRequest{key, std::nullopt, state, std::nullopt, ""}),
                               kWatchTimeout);
  if (!out) {
    (*session)->giveUp(id, state, out.error());
    follower->stop();
    return out.error();
  }
  follower->handled()->Wait();
  return Error();
}

}  // namespace orvel::stdio

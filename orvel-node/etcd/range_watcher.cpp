/*
 * Keeps one watch of a key range alive on its own thread. run() opens stream after stream through
 * watchOnce(), which hands over each revision and moves next_ past it, so the following stream
 * starts where this one stopped. After a compaction next_ comes from the reread instead. mu_
 * guards the stop and interrupt flags and the pointer through which other threads cancel the
 * current stream.
 */
#include "orvel-node/etcd/range_watcher.h"

#include <chrono>

namespace orvel::node::etcd {
namespace {

using namespace std::chrono_literals;

// A stream that ended is opened again on the next member after this long
// (every member in turn, so a whole round waits this times the members).
constexpr auto kAgainAfter = 100ms;

}  // namespace

std::unique_ptr<RangeWatcher> RangeWatcher::Start(EtcdClient& client, std::string begin, std::string end,
                                                  std::int64_t from, OnRevision onRevision, Reread reread) {
  std::unique_ptr<RangeWatcher> w(
      new RangeWatcher(client, std::move(begin), std::move(end), from, std::move(onRevision), std::move(reread)));
  // Started only once the object is fully built; the raw pointer holds because the destructor
  // joins the thread.
  w->thread_ = std::thread([raw = w.get()] { raw->run(); });
  return w;
}

RangeWatcher::RangeWatcher(EtcdClient& client, std::string begin, std::string end, std::int64_t from,
                           OnRevision onRevision, Reread reread)
    : client_(client),
      begin_(std::move(begin)),
      end_(std::move(end)),
      onRevision_(std::move(onRevision)),
      reread_(std::move(reread)),
      next_(from) {}

RangeWatcher::~RangeWatcher() { Stop(); }

// Cancelling makes a blocked Read return. A stream still being opened is not registered yet, but
// watchOnce checks stopping_ under the same lock before it registers one.
void RangeWatcher::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (context_ != nullptr) context_->TryCancel();
  }
  if (thread_.joinable()) thread_.join();
}

void RangeWatcher::Interrupt() {
  std::lock_guard lock(mu_);
  if (context_ != nullptr) {
    context_->TryCancel();
  } else {
    // No stream to cancel now, so the request is kept for the next one.
    interrupted_ = true;
  }
}

void RangeWatcher::run() {
  int member = -1;
  while (watchOnce(member)) {
    std::this_thread::sleep_for(kAgainAfter);
  }
}

bool RangeWatcher::watchOnce(int& member) {
  EtcdClient::Stream s = client_.OpenWatch(member);
  member = s.member;
  {
    std::lock_guard lock(mu_);
    if (stopping_) {
      s.context->TryCancel();
      s.stream->Finish().ok();
      return false;
    }
    context_ = s.context.get();
    if (interrupted_) {
      interrupted_ = false;
      context_->TryCancel();
    }
  }
  // Clears the pointer under the lock before the stream's context is destroyed, so Stop and
  // Interrupt never touch a dead one.
  auto done = [&] {
    std::lock_guard lock(mu_);
    context_ = nullptr;
    return !stopping_;
  };
  etcdserverpb::WatchRequest request;
  auto* create = request.mutable_create_request();
  create->set_key(begin_);
  create->set_range_end(end_);
  create->set_start_revision(next_.load());
  etcdserverpb::WatchResponse response;
  bool compacted = false, refused = false;
  if (s.stream->Write(request)) {
    while (s.stream->Read(&response)) {
      if (response.compact_revision() > 0) {
        compacted = true;
        break;
      }
      if (response.canceled()) {
        // An expired token shows as a watch not permitted.
        refused = response.cancel_reason().find("permission denied") != std::string::npos ||
                  response.cancel_reason().find("auth") != std::string::npos;
        break;
      }
      // One answer may carry several revisions: events at 7, 7 and 8 become a call with two events
      // and a call with one.
      const auto& events = response.events();
      std::size_t i = 0;
      while (i < static_cast<std::size_t>(events.size())) {
        std::int64_t revision = events[static_cast<int>(i)].kv().mod_revision();
        std::vector<const mvccpb::Event*> group;
        for (; i < static_cast<std::size_t>(events.size()) &&
               events[static_cast<int>(i)].kv().mod_revision() == revision;
             ++i) {
          group.push_back(&events[static_cast<int>(i)]);
        }
        if (revision < next_.load()) continue;  // told already
        onRevision_(revision, group);
        // Moved on only after the callback has returned, so next_ never runs ahead of what was
        // told.
        next_.store(revision + 1);
      }
    }
  }
  s.context->TryCancel();
  grpc::Status ended = s.stream->Finish();
  if (refused || ended.error_code() == grpc::StatusCode::UNAUTHENTICATED) client_.TokenRefused(s.token);
  if (!done()) return false;
  if (compacted) {
    for (;;) {
      auto read = reread_();
      if (read) {
        next_.store(*read + 1);
        break;
      }
      {
        std::lock_guard lock(mu_);
        if (stopping_) return false;
      }
      std::this_thread::sleep_for(kAgainAfter);
    }
    member = member - 1;  // the same member again: it answered
  }
  return true;
}

}  // namespace orvel::node::etcd

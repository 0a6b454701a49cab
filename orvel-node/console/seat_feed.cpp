// The console's seat events heard on the bus.
#include "orvel-node/console/seat_feed.h"

#include <fmt/format.h>

namespace orvel::console {

Result<std::unique_ptr<SeatFeed>> SeatFeed::Start(std::shared_ptr<node::BusBackend> backend, const std::string& node,
                                                  const std::string& module, EventHub& hub,
                                                  std::chrono::milliseconds retry) {
  std::unique_ptr<SeatFeed> feed(new SeatFeed(backend, fmt::format("orvel.seat.{}.event.*", module)));
  node::BusBackend::Hooks hooks;
  hooks.event = [&hub, module](node::BusBackend::SubscriptionID, node::BusEvent event) {
    hub.Publish(module, event.topic, event.body);
  };
  // Nothing is served on this backend; an ask could only come by mistake.
  hooks.ask = [](node::IncomingAsk, node::AskDone done) { done({true, "the console's feed serves no asks"}); };
  if (Error err = backend->Start(node, std::move(hooks))) {
    return Fail(Error::Wrap("the console cannot hear the seat events", err));
  }
  // Subscribing waits for the server's word, which takes long while it is
  // away: the console starts after the first try or `retry`, whichever
  // comes first.
  SeatFeed* f = feed.get();
  feed->retrier_ = std::thread([f, retry] { f->subscribe(retry); });
  std::unique_lock lock(feed->mu_);
  feed->changed_.wait_for(lock, retry, [f] { return f->tried_; });
  return feed;
}

void SeatFeed::subscribe(std::chrono::milliseconds every) {
  std::unique_lock lock(mu_);
  for (;;) {
    lock.unlock();
    bool made = bool(backend_->Subscribe(pattern_));
    lock.lock();
    tried_ = true;
    changed_.notify_all();
    if (made || changed_.wait_for(lock, every, [this] { return stopping_; })) return;
  }
}

SeatFeed::~SeatFeed() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (retrier_.joinable()) retrier_.join();
  backend_->Stop();
}

}  // namespace orvel::console

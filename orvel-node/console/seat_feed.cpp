// The console's seat events heard on the bus.
#include "orvel-node/console/seat_feed.h"

#include <fmt/format.h>

namespace orvel::console {

Result<std::unique_ptr<SeatFeed>> SeatFeed::Start(std::shared_ptr<node::BusBackend> backend, const std::string& node,
                                                  const std::string& module, EventHub& hub) {
  std::unique_ptr<SeatFeed> feed(new SeatFeed(backend));
  node::BusBackend::Hooks hooks;
  hooks.event = [&hub, module](node::BusBackend::SubscriptionID, node::BusEvent event) {
    hub.Publish(module, event.topic, event.body);
  };
  // Nothing is served on this backend; an ask could only come by mistake.
  hooks.ask = [](node::IncomingAsk, node::AskDone done) { done({true, "the console's feed serves no asks"}); };
  if (Error err = backend->Start(node, std::move(hooks))) {
    return Fail(Error::Wrap("the console cannot hear the seat events", err));
  }
  auto subscribed = backend->Subscribe(fmt::format("orvel.seat.{}.event.*", module));
  if (!subscribed) return Fail(Error::Wrap("the console cannot hear the seat events", subscribed.error()));
  return feed;
}

SeatFeed::~SeatFeed() { backend_->Stop(); }

}  // namespace orvel::console

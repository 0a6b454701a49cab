// SeatFeed: the keeper's seat events of every node, heard on a bus that
// reaches beyond this runtime (the NATS bus), handed to the console's
// EventHub. When several runtimes keep one conditions state, each
// transition is told once, by whichever keeper wrote it; a console fed
// only by its own runtime's publications would miss those told elsewhere.
// The feed subscribes to "orvel.seat.<module>.event.*" on a backend of its
// own, so this runtime's own publications reach the hub through it too,
// once, in the order the bus brings them.
//
// Thread safety: Start and the destructor from one thread; the backend's
// threads call the hub, which never blocks.
#pragma once

#include <memory>
#include <string>

#include "orvel-node/bus_backend.h"
#include "orvel-node/console/event_hub.h"
#include "sdk/base/error.h"

namespace orvel::console {

class SeatFeed {
 public:
  // Starts `backend` for `node` and subscribes to the seat events of
  // `module`; the hub must outlive the feed.
  static Result<std::unique_ptr<SeatFeed>> Start(std::shared_ptr<node::BusBackend> backend, const std::string& node,
                                                 const std::string& module, EventHub& hub);
  // Stops the backend: the hub hears nothing more.
  ~SeatFeed();
  SeatFeed(const SeatFeed&) = delete;
  SeatFeed& operator=(const SeatFeed&) = delete;

 private:
  explicit SeatFeed(std::shared_ptr<node::BusBackend> backend) : backend_(std::move(backend)) {}
  std::shared_ptr<node::BusBackend> backend_;
};

}  // namespace orvel::console

// SeatFeed: the keeper's seat events of every node, heard on a bus that
// reaches beyond this runtime (the NATS bus), handed to the console's
// EventHub. When several runtimes keep one conditions state, each
// transition is told once, by whichever keeper wrote it; a console fed
// only by its own runtime's publications would miss those told elsewhere.
// The feed subscribes to "orvel.seat.<module>.event.*" on a backend of its
// own, so this runtime's own publications reach the hub through it too,
// once, in the order the bus brings them. A server that is not there yet
// is no failure: the feed subscribes once it answers, trying each second.
//
// Thread safety: Start and the destructor from one thread; the backend's
// threads call the hub, which never blocks; a thread of the feed's own
// subscribes, again and again until the subscription is made.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "orvel-node/bus_backend.h"
#include "orvel-node/console/event_hub.h"
#include "sdk/base/error.h"

namespace orvel::console {

class SeatFeed {
 public:
  // Starts `backend` for `node` and subscribes to the seat events of
  // `module`, now or, while the server is away, as soon as it answers; the
  // hub must outlive the feed. Fails only when the backend does not start.
  static Result<std::unique_ptr<SeatFeed>> Start(std::shared_ptr<node::BusBackend> backend, const std::string& node,
                                                 const std::string& module, EventHub& hub,
                                                 std::chrono::milliseconds retry = std::chrono::seconds(1));
  // Stops the backend: the hub hears nothing more.
  ~SeatFeed();
  SeatFeed(const SeatFeed&) = delete;
  SeatFeed& operator=(const SeatFeed&) = delete;

 private:
  SeatFeed(std::shared_ptr<node::BusBackend> backend, std::string pattern)
      : backend_(std::move(backend)), pattern_(std::move(pattern)) {}
  // Tries until the subscription is made or the feed stops.
  void subscribe(std::chrono::milliseconds every);

  std::shared_ptr<node::BusBackend> backend_;
  const std::string pattern_;
  std::mutex mu_;  // guards tried_ and stopping_
  std::condition_variable changed_;
  bool tried_ = false;
  bool stopping_ = false;
  std::thread retrier_;
};

}  // namespace orvel::console

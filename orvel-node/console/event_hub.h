// EventHub: the keeper's seat events as the console's live streams read
// them. The runtime hands every seat publication to Publish, which keeps
// the events of the module's event subjects ("orvel.seat.<module>.event.*")
// in a bounded ring and wakes the streams; it never blocks on a stream and
// never calls back, so it may be called with the runtime's locks held.
// Each stream keeps its own cursor (the id of the last event it sent) and
// asks Next for what came after; a stream that fell behind the ring is
// told it lagged, so its page reads everything again instead of missing a
// transition. Any thread may call any method at any time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::console {

struct SeatEvent {
  std::uint64_t id = 0;
  std::string name;  // the subject's last part: "condition-raised", ...
  std::string data;  // the publication's body, JSON text
};

class EventHub {
 public:
  explicit EventHub(std::string module, std::size_t keep = 1024);

  // One seat publication of the runtime; others than the module's events
  // are ignored.
  void Publish(std::string_view module, std::string_view subject, std::string_view body);

  // The id of the newest event so far (0 before any): a new stream's cursor.
  std::uint64_t Newest();

  struct Batch {
    std::vector<SeatEvent> events;
    bool lagged = false;  // events after `after` were dropped from the ring
    bool closed = false;
    std::uint64_t newest = 0;
  };
  // The events after `after`, waiting up to `wait` for one to come.
  Batch Next(std::uint64_t after, std::chrono::milliseconds wait);

  // Wakes every waiting stream and ends them.
  void Close();

 private:
  const std::string module_;
  const std::string prefix_;
  const std::size_t keep_;
  std::mutex mu_;  // guards ring_, newest_, closed_
  std::condition_variable cv_;
  std::deque<SeatEvent> ring_;
  std::uint64_t newest_ = 0;
  bool closed_ = false;
};

}  // namespace orvel::console

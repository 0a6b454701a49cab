// SeatListener: an independent subscriber to the conditions keeper's seat
// events on a NATS server (seat-listener/listen.js, the npm package nats
// under Node.js), keeping every event it heard, in the order heard.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvel-node/module_pipes.h"
#include "sdk/base/error.h"

namespace orvel::reliability {

struct HeardEvent {
  std::string subject;
  std::string node;  // the header Orvel-Node: the node that published it
  std::string body;  // the event's JSON text
};

class SeatListener {
 public:
  // Starts `script` with Node.js (`nodeJs`) on the server `url` and waits
  // until the server has its subscription.
  static Result<std::unique_ptr<SeatListener>> Start(const std::string& nodeJs, const std::string& script,
                                                     const std::string& url);
  ~SeatListener();
  SeatListener(const SeatListener&) = delete;
  SeatListener& operator=(const SeatListener&) = delete;

  std::vector<HeardEvent> Heard();
  std::size_t Count();
  // How many times it lost its server (and came back).
  int Absences();
  // Ends its input: it hands over every event the server sent, then exits.
  Error Stop();

 private:
  SeatListener() = default;
  void onLine(std::string line);

  std::mutex mu_;
  std::condition_variable said_;
  bool ready_ = false;
  bool ended_ = false;
  int absences_ = 0;
  std::vector<HeardEvent> heard_;
  std::vector<std::string> odd_;  // lines that are none of the above
  std::unique_ptr<node::ModulePipes> pipes_;  // last: its thread writes to the rest
};

}  // namespace orvel::reliability

#include "orvel-node/jetstream/reader_passed.h"

#include <cstdint>
#include <thread>

namespace orvel::node::jetstream {
namespace {

constexpr std::int64_t kPingWaitMs = 1000;
constexpr std::chrono::milliseconds kRetryEvery{20};
// A close joins the reading thread; what it was handing over as the close
// began is done in microseconds.
constexpr std::chrono::milliseconds kClosingGrace{50};

}  // namespace

void WaitUntilReaderPassed(natsConnection* nc) {
  const auto until = std::chrono::steady_clock::now() + kReaderPassedMostWait;
  for (;;) {
    natsConnStatus status = natsConnection_Status(nc);
    if (status == NATS_CONN_STATUS_CLOSED) {
      std::this_thread::sleep_for(kClosingGrace);
      return;
    }
    if (status == NATS_CONN_STATUS_CONNECTED && natsConnection_FlushTimeout(nc, kPingWaitMs) == NATS_OK) return;
    if (std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(kRetryEvery);
  }
}

}  // namespace orvel::node::jetstream

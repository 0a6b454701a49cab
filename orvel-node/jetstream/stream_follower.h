// StreamFollower: an ordered consumer on a bucket's stream that hands each
// message over as a Record, in stream order: first the entries that stand
// (the last message of every subject the filter takes, delete markers
// included), then every later message. It reads headers, which libnats'
// key-value watcher cannot, and it may read headers only.
//
// The consumer is libnats' ordered consumer: when the server goes away and
// comes back it starts again after the last sequence it delivered, and
// records at or below that sequence are never handed over twice.
//
// Stop() ends the subscription at once and deletes the consumer. libnats
// 3.4 may still be handing a message to the subscription on the
// connection's reading thread as it ends, so the subscription is freed only
// once that thread is known to have passed (reader_passed.h), on the
// subscription's own thread after Stop has returned.
//
// Thread safety: `onRecord` runs on the subscription's own thread, one call
// at a time, under the follower's lock: it must only hand the record on and
// never call back into the follower. WaitCurrent and Stop may be called
// from any thread other than that one; no call of `onRecord` runs
// after Stop returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nats/nats.h>

#include "orvel-node/jetstream/names.h"
#include "orvel-node/jetstream/record.h"
#include "sdk/base/error.h"

namespace orvel::node::jetstream {

class StreamFollower {
 public:
  // `current` is true for the entries that stood when the follower started.
  using OnRecord = std::function<void(const Record& record, bool current)>;

  struct Config {
    std::string Filter;  // a subject of the bucket: its prefix and ">" or one key
    bool HeadersOnly = false;
  };

  // `nc` is the connection `js` was made on.
  static Result<std::unique_ptr<StreamFollower>> Start(natsConnection* nc, jsCtx* js, const BucketName& bucket,
                                                       Config config, OnRecord onRecord);
  ~StreamFollower();
  StreamFollower(const StreamFollower&) = delete;
  StreamFollower& operator=(const StreamFollower&) = delete;

  // Waits until every standing entry has been handed over; false when that
  // took longer than `wait`.
  bool WaitCurrent(std::chrono::milliseconds wait);
  void Stop();

 private:
  struct Core;
  explicit StreamFollower(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  static void onMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure);
  static void onComplete(void* closure);

  std::shared_ptr<Core> core_;
};

}  // namespace orvel::node::jetstream

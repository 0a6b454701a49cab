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
// Stop() first has the server end the subscription and waits until the
// connection's reading thread can hand it nothing more, and only then frees
// it: libnats 3.4 looks a subscription up and locks it after letting go of
// the connection's lock, so one freed while messages for it still arrive is
// used after it is gone.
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

  static Result<std::unique_ptr<StreamFollower>> Start(jsCtx* js, const BucketName& bucket, Config config,
                                                       OnRecord onRecord);
  ~StreamFollower();
  StreamFollower(const StreamFollower&) = delete;
  StreamFollower& operator=(const StreamFollower&) = delete;

  // Waits until every standing entry has been handed over; false when that
  // took longer than `wait`.
  bool WaitCurrent(std::chrono::milliseconds wait);
  void Stop();

  // Tells every follower of this process that a connection was lost or made
  // again just now (any thread; from libnats' connection callbacks). For a
  // while after that, Stop destroys a subscription outright instead of
  // draining it: libnats 3.4 makes an ordered consumer again after a
  // reconnection and frees the old consumer's name as it does, and the
  // drain's deletion of the consumer reads that name. Away from such a
  // moment the drain is the safe end (see Stop).
  static void NoteConnectionChanged();

 private:
  struct Core;
  explicit StreamFollower(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  static void onMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure);
  static void onComplete(void* closure);

  std::shared_ptr<Core> core_;
};

}  // namespace orvel::node::jetstream

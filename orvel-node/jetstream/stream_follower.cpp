#include "orvel-node/jetstream/stream_follower.h"

#include <atomic>
#include <cstdio>
#include <limits>

#include "orvel-node/jetstream/nats_faults.h"

namespace orvel::node::jetstream {
namespace {

// How long ending a subscription waits for the server's confirmation and
// the messages still queued for it.
constexpr std::chrono::milliseconds kDrainWait{5000};

// How long after a connection was lost or made again an ordered consumer may
// still be being made again (libnats notices a reconnection by missed
// heartbeats, seconds apart).
constexpr std::chrono::seconds kRemakingWindow{30};

// When a connection of this process last changed, in steady-clock
// nanoseconds; the earliest value stands for never.
std::atomic<std::int64_t> connectionChangedAt{std::numeric_limits<std::int64_t>::min()};

std::int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool consumerMayBeRemade() {
  const std::int64_t changed = connectionChangedAt.load(std::memory_order_acquire);
  if (changed == std::numeric_limits<std::int64_t>::min()) return false;
  return steadyNanos() - changed < std::chrono::nanoseconds(kRemakingWindow).count();
}

}  // namespace

// Shared by the follower and the subscription's callbacks; libnats holds one
// reference until it says the subscription is done with.
struct StreamFollower::Core {
  std::mutex mu;
  std::condition_variable changed;
  bool stopped = false;
  bool currentDone = false;
  std::uint64_t delivered = 0;
  std::uint64_t lastRevision = 0;
  std::string prefix;
  OnRecord onRecord;
  natsSubscription* sub = nullptr;
};

Result<std::unique_ptr<StreamFollower>> StreamFollower::Start(jsCtx* js, const BucketName& bucket, Config config,
                                                              OnRecord onRecord) {
  auto core = std::make_shared<Core>();
  core->prefix = bucket.SubjectPrefix;
  core->onRecord = std::move(onRecord);

  jsSubOptions so;
  jsSubOptions_Init(&so);
  so.Stream = bucket.Stream.c_str();
  so.Ordered = true;
  so.Config.DeliverPolicy = js_DeliverLastPerSubject;
  so.Config.HeadersOnly = config.HeadersOnly;

  auto* holder = new std::shared_ptr<Core>(core);
  natsSubscription* sub = nullptr;
  jsErrCode code = static_cast<jsErrCode>(0);
  natsStatus s = js_Subscribe(&sub, js, config.Filter.c_str(), onMessage, holder, nullptr, &so, &code);
  if (s != NATS_OK) {
    Error err = Fault(s, code, "the state " + bucket.State + ", following " + config.Filter);
    natsSubscription_Destroy(sub);
    delete holder;  // no callback of a subscription never made
    return Fail(err);
  }
  {
    std::lock_guard lock(core->mu);
    core->sub = sub;
  }
  if (natsSubscription_SetOnCompleteCB(sub, onComplete, holder) != NATS_OK) {
    // Closed already: libnats will not say when it is done, so the holder
    // stays (a few bytes) rather than be freed under a running callback.
    std::fprintf(stderr, "[orvel-node] the follower of %s closed as it started\n", config.Filter.c_str());
  }
  std::unique_ptr<StreamFollower> follower(new StreamFollower(core));

  // With nothing standing no message marks the end of the standing entries:
  // the consumer itself says there is nothing to deliver.
  jsConsumerInfo* info = nullptr;
  s = natsSubscription_GetConsumerInfo(&info, sub, nullptr, &code);
  if (s != NATS_OK) {
    Error err = Fault(s, code, "the state " + bucket.State + ", following " + config.Filter);
    follower->Stop();
    return Fail(err);
  }
  bool empty = info->NumPending == 0 && info->Delivered.Consumer == 0;
  jsConsumerInfo_Destroy(info);
  if (empty) {
    std::lock_guard g(core->mu);
    if (!core->currentDone && core->delivered == 0) {
      core->currentDone = true;
      core->changed.notify_all();
    }
  }
  return follower;
}

StreamFollower::~StreamFollower() { Stop(); }

bool StreamFollower::WaitCurrent(std::chrono::milliseconds wait) {
  std::unique_lock lock(core_->mu);
  core_->changed.wait_for(lock, wait, [&] { return core_->currentDone || core_->stopped; });
  return core_->currentDone;
}

void StreamFollower::Stop() {
  natsSubscription* sub = nullptr;
  OnRecord dropped;  // what it holds may own this follower: let it go after the lock
  {
    std::lock_guard lock(core_->mu);
    if (core_->stopped) return;
    core_->stopped = true;
    sub = core_->sub;
    dropped = std::move(core_->onRecord);
    core_->onRecord = nullptr;
    core_->changed.notify_all();
  }
  // The server is told to stop first, and the drain is over once it has
  // confirmed that (every message for the subscription then came before the
  // confirmation, on the same connection) and the messages still queued went
  // to the callback, which now drops them. Only then can destroying it not
  // free it under the reading thread. On a connection closed or away there
  // is nothing more to read, and the drain fails or ends at once.
  // Shortly after a reconnection the consumer may be being made again, and
  // the drain's deletion of it would read a freed name: then destroying
  // outright is the lesser risk (NoteConnectionChanged).
  if (!consumerMayBeRemade() && natsSubscription_DrainTimeout(sub, kDrainWait.count()) == NATS_OK) {
    natsSubscription_WaitForDrainCompletion(sub, kDrainWait.count());
  }
  // A drain that ends deletes the consumer too; otherwise the server
  // removes the ephemeral consumer once it is inactive. The subscription
  // object is freed by libnats once its last callback is done.
  natsSubscription_Destroy(sub);
}

void StreamFollower::NoteConnectionChanged() { connectionChangedAt.store(steadyNanos(), std::memory_order_release); }

void StreamFollower::onMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
  std::shared_ptr<Core> core = *static_cast<std::shared_ptr<Core>*>(closure);
  {
    std::lock_guard lock(core->mu);
    if (!core->stopped) {
      std::uint64_t pending = 0;
      auto record = ReadDelivered(msg, core->prefix, &pending);
      if (!record) {
        std::fprintf(stderr, "[orvel-node] a message of %s is skipped: %s\n", core->prefix.c_str(),
                     record.error().text().c_str());
      } else if (record->Revision > core->lastRevision) {
        core->lastRevision = record->Revision;
        ++core->delivered;
        bool current = !core->currentDone;
        if (current && pending == 0) {
          core->currentDone = true;
          core->changed.notify_all();
        }
        core->onRecord(*record, current);
      }
    }
  }
  natsMsg_Destroy(msg);
}

void StreamFollower::onComplete(void* closure) { delete static_cast<std::shared_ptr<Core>*>(closure); }

}  // namespace orvel::node::jetstream

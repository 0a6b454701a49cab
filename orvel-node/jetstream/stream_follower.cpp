#include "orvel-node/jetstream/stream_follower.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "orvel-node/diagnostics.h"
#include "orvel-node/jetstream/nats_faults.h"
#include "orvel-node/jetstream/reader_passed.h"
#include "orvel-node/jetstream/refusal.h"

namespace orvel::node::jetstream {

// Shared by the follower and the subscription's callbacks; libnats holds one
// reference until it says the subscription is done with.
struct StreamFollower::Core {
  std::mutex mu;
  std::condition_variable changed;
  bool stopped = false;
  bool currentDone = false;
  std::uint64_t delivered = 0;
  // The consumer's sequence of the last entry that stood when it was asked
  // (0 until then), and of the last message handed to the callback.
  std::uint64_t standingThrough = 0;
  std::uint64_t lastDelivery = 0;
  std::uint64_t lastRevision = 0;
  std::string prefix;
  OnRecord onRecord;
  natsSubscription* sub = nullptr;
  natsConnection* nc = nullptr;
  jsCtx* js = nullptr;
  std::string stream;
};

Result<std::unique_ptr<StreamFollower>> StreamFollower::Start(natsConnection* nc, jsCtx* js, const BucketName& bucket,
                                                              Config config, OnRecord onRecord) {
  auto core = std::make_shared<Core>();
  core->nc = nc;
  core->js = js;
  core->stream = bucket.Stream;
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
  // A bucket another runtime is making at this very moment refuses a
  // consumer for a moment ("invalid stream"): asked again shortly after,
  // it takes one.
  for (int attempt = 1; attempt <= 3 && s != NATS_OK && code == JSConsumerCreateErr; ++attempt) {
    natsSubscription_Destroy(sub);
    sub = nullptr;
    code = static_cast<jsErrCode>(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(25 * attempt));
    s = js_Subscribe(&sub, js, config.Filter.c_str(), onMessage, holder, nullptr, &so, &code);
  }
  if (s != NATS_OK) {
    const std::string doing = "the state " + bucket.State + ", following " + config.Filter;
    Error err = Fault(s, code, doing);
    // Refused by the server's permissions: its last error names the stream.
    if (auto said = ViolationAbout(nc, bucket.Stream)) err = Refused(doing, *said);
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
    diagnostics::Say(diagnostics::Level::Warn, fmt::format("the follower of {} closed as it started", config.Filter));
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
  // Every entry that stands now is delivered before any written later, so
  // the standing ones end at this sequence of the consumer's. Waiting for a
  // delivery with nothing pending alone would wait as long as writes keep
  // coming faster than the server delivers them.
  const std::uint64_t standingThrough = info->Delivered.Consumer + info->NumPending;
  {
    std::lock_guard g(core->mu);
    core->standingThrough = standingThrough;
    const bool handedOver = standingThrough > 0 && core->lastDelivery >= standingThrough;
    if (!core->currentDone && ((empty && core->delivered == 0) || handedOver)) {
      core->currentDone = true;
      core->changed.notify_all();
    }
  }
  jsConsumerInfo_Destroy(info);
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
  // Ends the subscription without deleting the consumer: libnats' own
  // deletion reads the consumer's name, which it frees as it makes the
  // consumer again after a reconnection; and a node's user may delete no
  // consumer (it could end another module's). The server ends an ephemeral
  // consumer by itself once nobody listens on its subject. The callback
  // drops whatever still comes, and libnats frees the subscription after
  // onComplete.
  natsSubscription_Destroy(sub);
}

void StreamFollower::onMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
  std::shared_ptr<Core> core = *static_cast<std::shared_ptr<Core>*>(closure);
  {
    std::lock_guard lock(core->mu);
    if (!core->stopped) {
      std::uint64_t pending = 0, delivery = 0;
      auto record = ReadDelivered(msg, core->prefix, &pending, &delivery);
      if (!record) {
        diagnostics::Say(diagnostics::Level::Warn,
                         fmt::format("a message of {} is skipped: {}", core->prefix, record.error().text()));
      } else {
        core->lastDelivery = delivery;
        if (record->Revision > core->lastRevision) {
          core->lastRevision = record->Revision;
          ++core->delivered;
          bool current = !core->currentDone;
          const bool lastStanding = core->standingThrough > 0 && delivery >= core->standingThrough;
          if (current && (pending == 0 || lastStanding)) {
            core->currentDone = true;
            core->changed.notify_all();
          }
          core->onRecord(*record, current);
        }
      }
    }
  }
  natsMsg_Destroy(msg);
}

void StreamFollower::onComplete(void* closure) {
  auto* holder = static_cast<std::shared_ptr<Core>*>(closure);
  WaitUntilReaderPassed((*holder)->nc);
  delete holder;
}

}  // namespace orvel::node::jetstream

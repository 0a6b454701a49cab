// RangeWatcher: one etcd watch of a range of keys that outlives its member,
// its connection and compaction, on a thread of its own.
//
// It hands every revision's changes of the range, from `from` on, in order
// and each revision whole (etcd never splits one revision's events over two
// answers). When its stream ends (the member is gone, cut off, or without a
// leader) it watches again on the next member, from the revision after the
// last one it handed over, so nothing is lost and nothing told twice. When
// the revision it must resume from was compacted away, `reread` is called:
// it reads the range anew and tells its owner what changed (the owner keeps
// what it was told), and hands back the revision it read at; the watch goes
// on after that.
//
// Thread safety: the callbacks run on the watcher's thread, one at a time,
// and must not stop the watcher. Stop() may be called from any other
// thread; no callback runs after it returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "orvel-node/etcd/client.h"
#include "sdk/base/error.h"

namespace orvel::node::etcd {

class RangeWatcher {
 public:
  using OnRevision = std::function<void(std::int64_t revision, const std::vector<const mvccpb::Event*>& events)>;
  // Reads the range anew after a compaction and tells what changed; the
  // revision read at, or a failure (tried again a little later).
  using Reread = std::function<Result<std::int64_t>()>;

  static std::unique_ptr<RangeWatcher> Start(EtcdClient& client, std::string begin, std::string end,
                                             std::int64_t from, OnRevision onRevision, Reread reread);
  ~RangeWatcher();
  void Stop();
  // Ends the current stream as a lost connection would (between two, the
  // next one); the watch goes on on another.
  void Interrupt();

  // The revision from which the next watch would start.
  std::int64_t Next() const { return next_.load(); }

 private:
  RangeWatcher(EtcdClient& client, std::string begin, std::string end, std::int64_t from, OnRevision onRevision,
               Reread reread);
  void run();
  // One stream on one member until it ends; false when stopping.
  bool watchOnce(int& member);

  EtcdClient& client_;
  const std::string begin_, end_;
  OnRevision onRevision_;
  Reread reread_;
  std::atomic<std::int64_t> next_;
  std::mutex mu_;  // stopping_, interrupted_, context_
  bool stopping_ = false;
  bool interrupted_ = false;
  grpc::ClientContext* context_ = nullptr;
  std::thread thread_;
};

}  // namespace orvel::node::etcd

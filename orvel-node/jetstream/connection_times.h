// ConnectionTimes: how often a libnats connection lost its server and how
// long it was without one, for an operator's scrape. libnats calls the
// disconnected and reconnected callbacks on its own threads, and may call
// them after the connection was destroyed: they find their ConnectionTimes
// by a number never used again, in a registry that is never destroyed, so
// a late callback of a connection gone finds nothing and does nothing.
//
// A connection that has not reached its server yet counts as without one
// from its start.
//
// Thread safety: every operation may be called from any thread; the
// callbacks from libnats' threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include <nats/nats.h>

namespace orvel::node::jetstream {

class ConnectionTimes {
 public:
  using Clock = std::chrono::steady_clock;

  ConnectionTimes();
  ~ConnectionTimes();
  ConnectionTimes(const ConnectionTimes&) = delete;
  ConnectionTimes& operator=(const ConnectionTimes&) = delete;

  // Sets the callbacks on `opts` (a connection retried in the background
  // until its server answers, and reconnected), calling `disconnected` too
  // for an owner that needs to hear of it. The owner calls Found once its
  // connect returned connected at once.
  void Follow(natsOptions* opts, natsConnectionHandler disconnected = nullptr, void* closure = nullptr);

  // Times the connection was established again after losing its server.
  std::uint64_t Reconnects();
  // How long it has been without a server in all, the present gap included.
  std::chrono::nanoseconds Disconnected();

  // What the callbacks do; public for the tests.
  void Lost(Clock::time_point at);
  void Found(Clock::time_point at);

 private:
  static void onDisconnected(natsConnection* nc, void* closure);
  static void onReconnected(natsConnection* nc, void* closure);

  std::uint64_t id_ = 0;
  natsConnectionHandler ownerDisconnected_ = nullptr;
  void* ownerClosure_ = nullptr;
  std::mutex mu_;
  std::uint64_t reconnects_ = 0;
  std::chrono::nanoseconds before_{0};     // gaps that ended
  std::optional<Clock::time_point> since_;  // the present gap's start
  bool everConnected_ = false;
};

}  // namespace orvel::node::jetstream

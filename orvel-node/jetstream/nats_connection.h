// NatsConnection: the libnats connection of a runtime's engines, the kept
// states on JetStream and the bus on core NATS, set up in this one place
// with one set of options:
//
//   - The addresses and the login of ServerLogin, checked before anything
//     is tried: a connection retried in the background would hide an
//     address or a file that can never work.
//   - Several servers are taken in their order (a node lists its own
//     machine's first), the next when one goes; the connection is made
//     again by itself, for ever, 100 ms between tries. Without a server at
//     first, Open succeeds and the connection is made in the background.
//   - Nothing is held back while the server is away, and a request waiting
//     for its answer when the server goes fails at once: a request then
//     fails with a connection status that Fault() reads as no responders,
//     the text modules retry on, and is never sent late after its caller
//     was told it failed.
//   - Messages go out at once rather than at the library's next flush.
//   - Two seconds to connect; a server that stops answering is noticed
//     after two pings unanswered, five seconds apart.
//   - The library's asynchronous errors (a refused publication, a slow
//     consumer) are logged as diagnostics, in the server's own words.
//   - ConnectionTimes counts the times without a server.
//
// Thread safety: Open from any thread. Every other member from any thread
// at once while the object lives: the connection Get hands out stays valid
// until the destructor, and libnats' calls on it are safe from any thread
// (after Close they fail as closed). The destructor runs when no other
// member is under way. The disconnected handler given to Open runs on
// libnats' threads, possibly after the connection was destroyed
// (ConnectionTimes tells how to find an owner safely then).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nats/nats.h>

#include "orvel-node/jetstream/connection_times.h"
#include "orvel-node/jetstream/server_login.h"
#include "sdk/base/error.h"

namespace orvel::node::jetstream {

class NatsConnection {
 public:
  // Connects to `login`'s servers, or goes on trying in the background when
  // none answers yet. Fails on a bad address or login, naming the server
  // without its user information. `disconnected`, when given, is called
  // with `closure` each time the server goes.
  static Result<std::unique_ptr<NatsConnection>> Open(const ServerLogin& login,
                                                      natsConnectionHandler disconnected = nullptr,
                                                      void* closure = nullptr);

  ~NatsConnection();  // closes the connection if still open, then frees it
  NatsConnection(const NatsConnection&) = delete;
  NatsConnection& operator=(const NatsConnection&) = delete;

  natsConnection* Get() const { return nc_; }
  // Whether the connection to a server is up now.
  bool Connected() const;
  // The URL of the server connected to now; empty without one.
  std::string ConnectedUrl() const;
  ConnectionTimes& Times() { return times_; }

  // Ends the connection: no message comes in or goes out afterwards.
  void Close();

 private:
  NatsConnection() = default;

  ConnectionTimes times_;  // outlives nc_: libnats' callbacks find it until nc_ is gone
  natsOptions* opts_ = nullptr;
  natsConnection* nc_ = nullptr;
};

// The failure of a call setting up a connection to `urls` (or something on
// it, as JetStream), on the thread that made the call, right after it:
// "NATS at <urls without user information>: <doing>: <libnats' text>".
Error SetUpFailed(std::string_view urls, natsStatus status, std::string_view doing);

}  // namespace orvel::node::jetstream

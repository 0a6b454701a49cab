// Console: the operator's console of the conditions keeper, served over
// HTTP by the node runtime it is part of. It serves one page (HTML, CSS and
// a script, embedded in the binary), answers the page's reads by calling
// the keeper's tools as "<node>.console", streams the keeper's seat events
// as server-sent events, and carries out the one act it offers, silencing
// a condition, when the request carries the console's token. A peer's
// wrong tokens slow its next tries (wrong_tokens.h), and what a client may
// send before a request is read is capped (guarded_server.h).
//
// Reading is open to a loopback peer that names a loopback host (so a page
// of another site, rebinding its name to this machine, reads nothing);
// from anywhere else reading needs the token too. Every answer carries a
// content security policy that runs only the console's own script.
//
// Thread safety: Start and the destructor from one thread; the server's
// handlers run on its own pool of threads and call `call` from any of them
// at once. The EventHub must outlive the Console.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvel-node/console/event_hub.h"
#include "orvel-node/console/listen_address.h"
#include "orvel-node/console/token.h"
#include "orvel-node/console/wrong_tokens.h"
#include "orvel-node/runtime.h"
#include "sdk/base/error.h"

namespace httplib {
class Server;
}

namespace orvel::console {

// Calls one of the module's tools with the arguments (JSON text) proven as
// the caller, as Runtime::CallTool does.
using ToolCall = std::function<Result<node::CallAnswer>(const std::string& tool, const std::string& arguments,
                                                        const std::string& caller)>;

// The header that carries the console's token.
inline constexpr char kTokenHeader[] = "X-Console-Token";

// The policy on every answer: nothing but the console's own files.
inline constexpr char kContentSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

struct ConsoleOptions {
  std::string node = "node-a";  // acts are proven as node + ".console"
  ListenAddress listen{"127.0.0.1", 0};
  std::optional<Token> token;  // none: the console only reads
  ToolCall call;
  // How long an idle event stream waits before a keep-alive comment; a
  // stream whose page has gone is noticed at its next write.
  std::chrono::milliseconds keepAlive{5000};
  // At most this many event streams at once; more are refused, and the
  // page tries again each second.
  int maxStreams = 16;
  // Before a request is read (guarded_server.h): connections at once per
  // peer address, header lines and bytes (431 beyond), and how long the
  // whole header block may take to come (408 beyond).
  int mostConnectionsPerPeer = 12;
  std::size_t mostHeaders = 100;
  std::size_t mostHeaderBytes = 16 * 1024;
  std::chrono::milliseconds headerWait{2000};
  // The clock wrong tokens are paced by (wrong_tokens.h); the steady clock
  // when empty. Lines such as a burst of wrong tokens go to `log`
  // (standard error when empty).
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::string_view)> log;
  // Pages served beside the console's (the runtime's health and metrics):
  // added to its server, and read under the rule of its reads.
  std::vector<std::string> morePaths;
  std::function<void(httplib::Server&)> moreRoutes;
};

class Console {
 public:
  static Result<std::unique_ptr<Console>> Start(ConsoleOptions options, EventHub& hub);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Where it listens, with the port the system chose for port 0.
  const ListenAddress& Address() const { return bound_; }
  std::string Url() const { return UrlOf(bound_); }
  // The caller every tool call of the console is proven as.
  std::string Caller() const { return options_.node + ".console"; }
  // How many live pages follow its event stream now.
  int Streams() const { return streams_.load(); }

 private:
  Console(ConsoleOptions options, EventHub& hub);
  void routes();

  ConsoleOptions options_;
  EventHub& hub_;
  ListenAddress bound_;
  std::unique_ptr<httplib::Server> server_;
  WrongTokens wrongTokens_;
  std::atomic<int> streams_{0};
  std::atomic<bool> listenerEnded_{false};
  std::thread listener_;
};

}  // namespace orvel::console

// The runtime's pages for an operator over HTTP: GET /healthz (200 and
// "ok" while the runtime serves its modules and, on NATS, is connected; 503
// and the one line of why otherwise) and GET /metrics (the Prometheus text
// format). They are served beside the console (`--http`, added to its
// server, read under its rule for reads) or, when the console is off, by a
// server of their own (`--metrics ADDR`): open to a loopback peer that
// names a loopback host, and from elsewhere with the console's token.
//
// Thread safety: the pages' functions are called from the server's
// threads, any number at once. Start and the destructor from one thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "orvel-node/console/listen_address.h"
#include "orvel-node/console/token.h"
#include "sdk/base/error.h"

namespace httplib {
class Server;
}

namespace orvel::node::metrics {

// Whether the runtime is well: none when it is, else the one line why.
using HealthCheck = std::function<std::optional<std::string>()>;

struct OperatorPages {
  HealthCheck health;
  std::function<std::string()> metrics;  // the whole page
};

// The paths of the pages.
inline constexpr std::string_view kHealthPath = "/healthz";
inline constexpr std::string_view kMetricsPath = "/metrics";
// The content type of the metrics page (text format 0.0.4).
inline constexpr char kMetricsType[] = "text/plain; version=0.0.4; charset=utf-8";

// Adds the two routes to `server`, with no rule of who may read them.
void AddOperatorRoutes(httplib::Server& server, const OperatorPages& pages);

// A server of the two pages alone.
class OperatorServer {
 public:
  static Result<std::unique_ptr<OperatorServer>> Start(const console::ListenAddress& listen,
                                                       std::optional<console::Token> token, OperatorPages pages);
  ~OperatorServer();
  OperatorServer(const OperatorServer&) = delete;
  OperatorServer& operator=(const OperatorServer&) = delete;

  // Where it listens, with the port the system chose for port 0.
  std::string Url() const { return console::UrlOf(bound_); }

 private:
  OperatorServer();

  console::ListenAddress bound_;
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
};

}  // namespace orvel::node::metrics

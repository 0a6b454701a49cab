// The health and metrics pages, and their own server.
#include "orvel-node/metrics/operator_http.h"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>

#include <fmt/format.h>

#include "orvel-node/console/console.h"
#include "orvel-node/console/guarded_server.h"
#include "orvel-node/console/wrong_tokens.h"
#include "orvel-node/diagnostics.h"

namespace orvel::node::metrics {

namespace {

// Serves the health and metrics pages from two callbacks. AddOperatorRoutes only ties them to
// their paths; in the server of their own, a handler that runs before routing decides who may
// read. Start sets limits, handler and routes first, then binds, starts the listening thread and
// waits for its loop, so a returned server is already accepting. The destructor stops the loop and
// joins the thread.
constexpr std::size_t kThreads = 8;
constexpr char kText[] = "text/plain; charset=utf-8";

}  // namespace

void AddOperatorRoutes(httplib::Server& server, const OperatorPages& pages) {
  // The callback is copied into the route, so pages need not outlive this call. With no health
  // function the answer is 200.
  server.Get(std::string(kHealthPath), [health = pages.health](const httplib::Request&, httplib::Response& res) {
    std::optional<std::string> why = health ? health() : std::nullopt;
    res.status = why ? 503 : 200;
    res.set_content(why ? *why + "\n" : std::string("ok\n"), kText);
  });
  server.Get(std::string(kMetricsPath), [metrics = pages.metrics](const httplib::Request&, httplib::Response& res) {
    res.set_content(metrics ? metrics() : std::string(), kMetricsType);
  });
}

// Held to what the console holds its clients to (guarded_server.h), with
// fewer workers: four connections at once per peer.
OperatorServer::OperatorServer()
    : server_(std::make_unique<console::GuardedServer>(console::Guard{.mostPerPeer = 4,
                                                                      .mostHeaders = 100,
                                                                      .mostHeaderBytes = 16 * 1024,
                                                                      .headerWait = std::chrono::seconds(2)})) {}

Result<std::unique_ptr<OperatorServer>> OperatorServer::Start(const console::ListenAddress& listen,
                                                              std::optional<console::Token> token,
                                                              OperatorPages pages) {
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<OperatorServer> o(new OperatorServer());
  httplib::Server& s = *o->server_;
  // httplib owns the pool returned here and deletes it.
  s.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  s.set_keep_alive_timeout(2);
  s.set_read_timeout(5, 0);
  s.set_write_timeout(5, 0);
  s.set_payload_max_length(1024);
  // Only TIME_WAIT may be reused: a second server on a taken port fails.
  s.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  s.set_default_headers({{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}});
  // Wrong tokens slow a peer's next tries, as at the console.
  auto wrong = std::make_shared<console::WrongTokens>(console::WrongTokens::Options{
      .free = 3,
      .first = std::chrono::milliseconds(100),
      .most = std::chrono::milliseconds(30000),
      .forget = std::chrono::milliseconds(60000),
      .now = {},
      .log = [](std::string_view line) { diagnostics::Say(diagnostics::Level::Warn, line); },
      .where = "the runtime's health and metrics pages"});
  // Unhandled passes the request on to the routes; Handled ends it with the response set here. The
  // lambda holds its own token and a share of wrong, so both last as long as the server keeps the
  // handler.
  s.set_pre_routing_handler([token, wrong](const httplib::Request& req, httplib::Response& res) {
    bool open = console::IsLoopbackHost(req.remote_addr) &&
                console::IsLoopbackHost(console::HostOfHeader(req.get_header_value("Host")));
    if (open) return httplib::Server::HandlerResponse::Unhandled;
    if (token && req.has_header(console::kTokenHeader)) {
      // The wait is looked at before the token, so during it even the right token gets 429, and
      // the try is not recorded as another wrong one.
      if (wrong->WaitFor(req.remote_addr).count() > 0) {
        res.status = 429;
        res.set_content("too many wrong tokens from this address: try again later\n", kText);
        return httplib::Server::HandlerResponse::Handled;
      }
      if (token->Matches(req.get_header_value(console::kTokenHeader))) {
        wrong->Right(req.remote_addr);
        return httplib::Server::HandlerResponse::Unhandled;
      }
      // Reached only when a token was sent and did not match; a request without the header gets
      // 401 and is not counted.
      wrong->Wrong(req.remote_addr);
    }
    res.status = 401;
    res.set_content("reading the runtime's health and metrics from elsewhere than this machine's loopback needs "
                    "the console's token\n",
                    kText);
    return httplib::Server::HandlerResponse::Handled;
  });
  AddOperatorRoutes(s, pages);
  o->bound_ = listen;
  bool bound;
  if (o->bound_.port == 0) {
    // httplib returns the chosen port, or a negative number on failure. It goes into bound_, so
    // that Url gives the real port.
    int port = s.bind_to_any_port(o->bound_.host);
    bound = port > 0;
    o->bound_.port = port;
  } else {
    bound = s.bind_to_port(o->bound_.host, o->bound_.port);
  }
  // Returning here destroys o with no thread started, which is why the destructor asks joinable
  // first.
  if (!bound) {
    return Fail(Error::New(fmt::format("the runtime's health and metrics cannot be served on {}:{}", listen.host,
                                       listen.port)));
  }
  // The cast holds because the constructor always makes a GuardedServer.
  static_cast<console::GuardedServer*>(o->server_.get())->WidenBacklog();
  // Set once listening ends, so that the wait below also finishes if the loop fails at once. It is
  // shared because the thread outlives this function.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // The raw pointer stays valid because the destructor joins this thread before server_ is
  // destroyed.
  o->listener_ = std::thread([raw = o->server_.get(), ended] {
    raw->listen_after_bind();
    *ended = true;
  });
  // Its stop does nothing until its loop runs.
  while (!s.is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return o;
}

OperatorServer::~OperatorServer() {
  // Stopping comes first: listen_after_bind returns only then, and the join would otherwise block.
  server_->stop();
  if (listener_.joinable()) listener_.join();
}

}  // namespace orvel::node::metrics

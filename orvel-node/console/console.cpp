#include "orvel-node/console/console.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "orvel-node/console/console_page.h"
#include "orvel-node/console/guarded_server.h"
#include "orvel-node/diagnostics.h"
#include "orvel-node/console/sse_frame.h"
#include "sdk/base/runes.h"

namespace orvel::console {

namespace {

constexpr std::size_t kThreads = 24;  // at most maxStreams of them held by live pages
constexpr std::size_t kMaxBody = 64 * 1024;
constexpr std::size_t kMaxOperator = 64;

using nlohmann::json;

// With the charset named, the HTTP library leaves answers uncompressed:
// its Brotli, at the highest quality, took over a second for the list of
// 1,000 conditions, which on loopback is only a delay.
constexpr char kJson[] = "application/json; charset=utf-8";

std::string jsonText(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

void answerError(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(jsonText(json{{"error", std::string(text)}}), kJson);
}

// A tool's answer as the page reads it: its JSON text as it stands, or its
// failure in {"error": the tool's words}.
void answerCall(httplib::Response& res, const Result<node::CallAnswer>& got) {
  if (!got) return answerError(res, 502, got.error().text());
  if (got->isError) return answerError(res, 422, got->text);
  if (!json::accept(got->text)) return answerError(res, 502, "the tool's answer is not JSON: " + got->text);
  res.status = 200;
  res.set_content(got->text, kJson);
}

// The operator's name as the act's reason carries it, or why it is refused.
Result<std::string> operatorName(std::string_view given) {
  std::string_view name = TrimSpace(given);
  if (name.empty()) return Fail(Error::New("an act at the console names its operator"));
  if (name.size() > kMaxOperator) {
    return Fail(Error::New(fmt::format("an operator's name is at most {} bytes", kMaxOperator)));
  }
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return Fail(Error::New("an operator's name is one line of text"));
  }
  return std::string(name);
}

std::string textMember(const json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Console::Console(ConsoleOptions options, EventHub& hub)
    : options_(std::move(options)),
      hub_(hub),
      server_(std::make_unique<GuardedServer>(Guard{options_.mostConnectionsPerPeer, options_.mostHeaders,
                                                    options_.mostHeaderBytes, options_.headerWait})),
      wrongTokens_(WrongTokens::Options{.free = 3,
                                        .first = std::chrono::milliseconds(100),
                                        .most = std::chrono::milliseconds(30000),
                                        .forget = std::chrono::milliseconds(60000),
                                        .now = options_.now,
                                        .log = options_.log ? options_.log : [](std::string_view line) {
                                          node::diagnostics::Say(node::diagnostics::Level::Warn, line);
                                        },
                                        .where = "the console"}) {}

Result<std::unique_ptr<Console>> Console::Start(ConsoleOptions options, EventHub& hub) {
  if (!options.call) return Fail(Error::New("the console has no way to call the module's tools"));
  std::unique_ptr<Console> c(new Console(std::move(options), hub));
  c->routes();
  c->bound_ = c->options_.listen;
  bool bound;
  if (c->bound_.port == 0) {
    int port = c->server_->bind_to_any_port(c->bound_.host);
    bound = port > 0;
    c->bound_.port = port;
  } else {
    bound = c->server_->bind_to_port(c->bound_.host, c->bound_.port);
  }
  if (!bound) {
    return Fail(Error::New(
        fmt::format("the console cannot listen on {}:{}", c->options_.listen.host, c->options_.listen.port)));
  }
  static_cast<GuardedServer*>(c->server_.get())->WidenBacklog();
  c->listener_ = std::thread([raw = c.get()] {
    raw->server_->listen_after_bind();
    raw->listenerEnded_ = true;
  });
  // The server's stop does nothing until its loop runs: without this wait a
  // console ended at once would leave its listener blocked in accept.
  while (!c->server_->is_running() && !c->listenerEnded_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return c;
}

Console::~Console() {
  hub_.Close();
  server_->stop();
  if (listener_.joinable()) listener_.join();
}

void Console::routes() {
  httplib::Server& s = *server_;
  s.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  s.set_payload_max_length(kMaxBody);
  s.set_keep_alive_timeout(2);
  // A client that stops sending or reading is let go; each connection
  // carries one request (guarded_server.h).
  s.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(options_.headerWait).count() + 1);
  s.set_write_timeout(10);
  // The library's default also sets SO_REUSEPORT, with which a second
  // console on a taken port binds all the same and the kernel shares the
  // first one's requests out between them. Only TIME_WAIT may be reused.
  s.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  s.set_default_headers({
      {"Content-Security-Policy", kContentSecurityPolicy},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
  });
  s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) answerError(res, res.status, fmt::format("HTTP {}", res.status));
  });

  // A token is looked at only when its peer has not sent too many wrong
  // ones of late (wrong_tokens.h); a refused look answers 429 at once.
  auto tokenGiven = [this](const httplib::Request& req, httplib::Response& res) {
    if (!options_.token || !req.has_header(kTokenHeader)) return false;
    if (auto wait = wrongTokens_.WaitFor(req.remote_addr); wait.count() > 0) {
      res.set_header("Retry-After", std::to_string((wait.count() + 999) / 1000));
      answerError(res, 429, "too many wrong tokens from this address: try again later");
      return false;
    }
    bool right = options_.token->Matches(req.get_header_value(kTokenHeader));
    if (right) {
      wrongTokens_.Right(req.remote_addr);
    } else {
      wrongTokens_.Wrong(req.remote_addr);
    }
    return right;
  };
  // The page's files hold no data: they are served to anyone who reaches
  // the port. Reads of the keeper are open to loopback only.
  s.set_pre_routing_handler([this, tokenGiven](const httplib::Request& req, httplib::Response& res) {
    const auto& more = options_.morePaths;
    if (!req.path.starts_with("/api/") && std::find(more.begin(), more.end(), req.path) == more.end())
      return httplib::Server::HandlerResponse::Unhandled;
    bool open = IsLoopbackHost(req.remote_addr) && IsLoopbackHost(HostOfHeader(req.get_header_value("Host")));
    if (open || tokenGiven(req, res)) return httplib::Server::HandlerResponse::Unhandled;
    if (res.status == 429) return httplib::Server::HandlerResponse::Handled;
    answerError(res, 401, "reading the console from elsewhere than this machine's loopback needs its token");
    return httplib::Server::HandlerResponse::Handled;
  });

  s.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(page::kIndexHtml), "text/html; charset=utf-8");
  });
  s.Get("/console.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(page::kConsoleJs), "text/javascript; charset=utf-8");
  });
  s.Get("/console.css", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(page::kConsoleCss), "text/css; charset=utf-8");
  });

  // Reads: each names a tool and which query parameters become its
  // arguments (as text, which the tools read as they read any text).
  struct Read {
    const char* path;
    const char* tool;
    std::vector<const char*> params;
    json fixed;
  };
  const std::vector<Read> reads = {
      {"/api/conditions", "orvel-conditions.conditions", {"scope", "severity", "machine"}, json::object()},
      {"/api/condition", "orvel-conditions.conditions", {"key"}, json::object()},
      {"/api/transitions", "orvel-conditions.conditions", {"days"}, json{{"history", "true"}}},
      {"/api/history", "conditions_history", {"key", "limit"}, json::object()},
      {"/api/held", "conditions_held", {}, json::object()},
      {"/api/views", "orvel_conditions_first_views", {}, json::object()},
      {"/api/inputs", "conditions_inputs", {}, json::object()},
  };
  for (const auto& r : reads) {
    s.Get(r.path, [this, r](const httplib::Request& req, httplib::Response& res) {
      json args = r.fixed;
      for (const char* p : r.params) {
        if (req.has_param(p)) args[p] = req.get_param_value(p);
      }
      answerCall(res, options_.call(r.tool, jsonText(args), Caller()));
    });
  }

  s.Post("/api/silence", [this, tokenGiven](const httplib::Request& req, httplib::Response& res) {
    if (!options_.token)
      return answerError(res, 403, "this console was started without a token file, so it acts for nobody");
    if (!tokenGiven(req, res)) {
      if (res.status == 429) return;
      return answerError(res, 401, "the console's token is missing or wrong");
    }
    if (!req.get_header_value("Content-Type").starts_with("application/json")) {
      return answerError(res, 415, "an act is sent as application/json");
    }
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object()) return answerError(res, 400, "an act is one JSON object");
    auto name = operatorName(textMember(body, "operator"));
    if (!name) return answerError(res, 400, name.error().text());
    std::string why = textMember(body, "why");
    // A blank reason goes to the keeper as it is, which says a silence says why.
    if (!IsBlank(why)) why = fmt::format("{}: {}", *name, TrimSpace(why));
    json args = {{"key", textMember(body, "key")}, {"for", textMember(body, "for")}, {"why", why}};
    answerCall(res, options_.call("orvel-conditions.silence", jsonText(args), Caller()));
  });

  if (options_.moreRoutes) options_.moreRoutes(s);

  s.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
    if (streams_.fetch_add(1) >= options_.maxStreams) {
      streams_.fetch_sub(1);
      return answerError(res, 503, "too many live pages follow this console already");
    }
    auto cursor = std::make_shared<std::uint64_t>(hub_.Newest());
    auto greeted = std::make_shared<bool>(false);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, cursor, greeted](std::size_t, httplib::DataSink& sink) {
          std::string out;
          if (!*greeted) {
            // The page reads everything again on this, after any reconnect.
            *greeted = true;
            out = "retry: 1000\n\n" + SseFrame("hello", "{}", *cursor);
          } else {
            auto batch = hub_.Next(*cursor, options_.keepAlive);
            if (batch.closed) {
              sink.done();
              return true;
            }
            if (batch.lagged) {
              out += SseFrame("lagged", "{}", batch.newest);
              *cursor = batch.newest;
            }
            for (const auto& e : batch.events) {
              out += SseFrame(e.name, e.data, e.id);
              *cursor = e.id;
            }
            if (out.empty()) out = kSseKeepAlive;
          }
          return sink.write(out.data(), out.size());
        },
        [this](bool) { streams_.fetch_sub(1); });
  });
}

}  // namespace orvel::console

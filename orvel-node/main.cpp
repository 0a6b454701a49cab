// orvel-node: runs one module program under the stand-in node runtime, for
// demonstrations.
//
//   orvel-node [--node NODE] [--nats URL [--nats-creds FILE | --nats-user USER
//              --nats-password-file FILE] [--nats-ca FILE] [--nats-wait]]
//              [--etcd URL[,URL...] [--etcd-ca FILE] [--etcd-cert FILE --etcd-key FILE]
//               [--etcd-user NAME --etcd-password-file FILE]]
//              --module NAME [--env K=V ...] [--http ADDR [--http-token FILE]]
//              [--metrics ADDR] [--record] [--log-level info|warn|error] -- PROGRAM [ARGS ...]
//   orvel-node --help | --version
//   orvel-node permissions WORLD.json
//   orvel-node console-token FILE
//
// With --http the operator's console (console/console.h) is served on ADDR
// (a bare port means loopback) and "console <url>" is printed; its acts
// need the token in FILE.
//
// On the console's address (--http), or on ADDR of --metrics when the
// console is off, GET /healthz answers 200 "ok" while the module runs and,
// with --nats, both connections to the server are up, and 503 with the one
// line why otherwise; GET /metrics the runtime's counts and gauges in the
// Prometheus text format (metrics/). Both are open on loopback and need
// the token (--http-token) from elsewhere.
//
// The runtime keeps the latest 1,024 requests it sent the module and seat
// publications it made, so that it runs for weeks in bounded memory;
// --record keeps every one (for a session looked at afterwards).
//
// The module is started with ORVEL_SERVED_MODULE=NAME and each K=V in its
// environment, greeted, and served (kept states, the bus, asks of its own
// tools). Its standard error is this program's.
//
// The kept states live in this process's memory, and the bus reaches this
// process's modules only, unless a NATS server is named, by --nats or else
// the variable ORVEL_NATS_URL (nats:// or tls://, several separated by
// commas): then the states live in JetStream buckets on it
// (jetstream/jetstream_states.h), shared with every other runtime there
// and kept across restarts, and the bus is carried on it
// (natsbus/nats_bus.h), so modules on every node meet. --nats-creds names a credentials file the
// server asks for; --nats-ca certificates to trust for tls:// besides the
// system's; --nats-user and --nats-password-file a user and the file of its
// password. The server must answer and take the login at start, or the
// program says which server (never with a password) and why, and exits
// with 1; with --nats-wait a server not there yet is waited for in the
// background instead: the module's requests fail with "nats: no responders
// available for request" until it answers, and the module's library retries
// them. The node's answers come back under "_INBOX.<node>", so a server's
// permissions can keep them its own. A request the server's permissions
// refuse fails with "the bus refused ..." and the server's text, which
// names the subject.
//
// "orvel-node permissions WORLD.json" writes the nats-server authorization
// of the orvel that WORLD.json describes (which node runs which modules,
// what each module keeps, follows and hears: natsbus/permissions.h) on
// standard output. "orvel-node console-token FILE" writes a new random token
// for --http-token to FILE, readable by its owner only (mode 0600).
//
// This program's own diagnostics go to standard error one line each, with
// their time and level (diagnostics.h), from --log-level up; the module's
// lines pass through as it wrote them.
//
// With --etcd (or else the variable ORVEL_ETCD_ENDPOINTS: http:// or
// https:// members of one etcd cluster, separated by commas) the kept
// states live on that cluster instead (etcd/etcd_states.h), and --nats, when
// given too, carries the bus alone: core NATS, no JetStream needed, on one
// server or the URLs of a cluster's servers. --etcd-ca names certificates to
// trust for https://, --etcd-cert and --etcd-key a client certificate,
// --etcd-user and --etcd-password-file a user of the cluster.
//
// Control lines on standard input drive it (control.h):
//
//   call <tool> [<json-args>]  caller <name>  put <state> <key> <json>
//   delete <state> <key>  get <state> <key>  keys <state>  publish <topic> <json>
//   refuse <method> <count> <text>  refuse-every <method> <n> <text>  refused  quit
//
// A state without a dot in a control line is the module's own. Standard
// output gets one line per happening:
//
//   ready <module> <tool>...                    the module answered its greeting
//   answer <tool> <text> / failed <tool> <text> a call's answer, or its tool's failure
//   published <subject> <body>                  a seat publication of the module
//   change <state> <key> <op> <revision> [<value>]  every change of a kept state
//                                               (in memory only: on NATS the
//                                               states are shared; watch them there)
//   entry <state> <key> <revision> <value> / none <state> <key> / keys <state> <key>...
//   refused <count>                             requests refused so far by "refuse"
//   error <text>                                a control line that could not be done
//   ended <module> [<why>]                      the module ended
//
// At the end of input or "quit" the module's input is closed and the
// program waits for it; it exits with 0 when the module ended with status 0
// (also when it ended by itself), with 1 otherwise and 2 for a wrong command
// line.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "orvel-node/console/console.h"
#include "orvel-node/console/seat_feed.h"
#include "orvel-node/control.h"
#include "orvel-node/diagnostics.h"
#include "orvel-node/etcd/etcd_states.h"
#include "orvel-node/jetstream/jetstream_states.h"
#include "orvel-node/jetstream/server_login.h"
#include "orvel-node/metrics/keeper_view.h"
#include "orvel-node/metrics/operator_http.h"
#include "orvel-node/natsbus/nats_bus.h"
#include "orvel-node/natsbus/permissions.h"
#include "orvel-node/runtime.h"
#include "sdk/cli/command_line.h"
#include "sdk/cli/version.h"

namespace {

using orvel::Error;
using orvel::node::Runtime;
namespace diagnostics = orvel::node::diagnostics;

std::mutex outMu;

void Say(std::string_view line) {
  std::lock_guard lock(outMu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The command line: what the options set, then the module's program.
struct CommandLine {
  std::string module;
  std::string node = "node-a";
  std::string http;
  std::string tokenFile;
  std::string metrics;
  bool record = false;
  orvel::node::jetstream::JetStreamOptions nats;
  bool waitForServer = false;
  std::string etcdUrls;
  orvel::node::etcd::EtcdOptions etcd;
  std::vector<std::string> envPairs;
  std::map<std::string, std::string> env;
  std::string logLevel = "info";
  std::string program;
  std::vector<std::string> args;
  orvel::console::ConsoleOptions console;
  std::optional<orvel::console::ListenAddress> metricsAt;
};

// Reads the command line into `c`: nothing when the program goes on, else
// the status to end with (orvel::cli's convention). Everything after the
// first "--" is the module's program and its arguments, never options.
std::optional<int> ParseCommandLine(int argc, char** argv, CommandLine& c) {
  int end = 1;
  while (end < argc && std::string_view(argv[end]) != "--") ++end;
  auto app = orvel::cli::App("orvel-node",
                             "Runs one module program under the stand-in node runtime.\n"
                             "Also: orvel-node permissions WORLD.json (the NATS server's authorization for an "
                             "orvel), orvel-node console-token FILE (a random token for --http-token).",
                             " -- PROGRAM [ARGS ...]");
  app->add_option("--module", c.module, "the module's name (ORVEL_SERVED_MODULE of its program); required")
      ->type_name("NAME");
  app->add_option("--node", c.node, "this node's name")->type_name("NODE")->capture_default_str();
  app->add_option("--env", c.envPairs, "K=V in the module's environment; again for each")
      ->type_name("K=V")
      ->allow_extra_args(false)
      ->check(
          [](const std::string& v) {
            std::size_t eq = v.find('=');
            return eq == std::string::npos || eq == 0 ? v + " is not K=V" : std::string();
          },
          "");
  app->add_option("--nats", c.nats.Url, "NATS server(s) for kept states and the bus: nats:// or tls://, by commas")
      ->type_name("URL")
      ->envname("ORVEL_NATS_URL");
  app->add_option("--nats-creds", c.nats.CredentialsFile, "credentials file the NATS server asks for")
      ->type_name("FILE");
  app->add_option("--nats-user", c.nats.User, "the user the NATS server knows this node by")->type_name("USER");
  app->add_option("--nats-password-file", c.nats.PasswordFile, "the file holding the user's password")
      ->type_name("FILE");
  app->add_flag("--nats-wait", c.waitForServer, "wait for a NATS server not there yet, rather than end");
  app->add_option("--nats-ca", c.nats.CaFile, "certificates to trust for tls:// besides the system's")
      ->type_name("FILE");
  app->add_option("--etcd", c.etcdUrls, "etcd members for kept states: http:// or https://, by commas")
      ->type_name("URL")
      ->envname("ORVEL_ETCD_ENDPOINTS");
  app->add_option("--etcd-ca", c.etcd.Client.CaFile, "certificates to trust for https:// besides the system's")
      ->type_name("FILE");
  app->add_option("--etcd-cert", c.etcd.Client.CertFile, "client certificate for etcd")->type_name("FILE");
  app->add_option("--etcd-key", c.etcd.Client.KeyFile, "its key")->type_name("FILE");
  app->add_option("--etcd-user", c.etcd.Client.User, "a user of the etcd cluster")->type_name("NAME");
  app->add_option("--etcd-password-file", c.etcd.Client.PasswordFile, "file holding that user's password")
      ->type_name("FILE");
  app->add_option("--http", c.http, "serve the operator's console on ADDR (PORT, HOST:PORT or [HOST]:PORT)")
      ->type_name("ADDR");
  app->add_option("--http-token", c.tokenFile, "file holding the token the console's acts need")->type_name("FILE");
  app->add_option("--metrics", c.metrics, "serve /healthz and /metrics on ADDR when the console is off")
      ->type_name("ADDR");
  app->add_flag("--record", c.record, "keep every request sent to the module and every seat publication");
  app->add_option("--log-level", c.logLevel, "the lowest level of this program's own diagnostics written")
      ->check(CLI::IsMember({"info", "warn", "error"}))
      ->capture_default_str();
  if (auto ended = orvel::cli::Parse(*app, end, argv)) return ended;
  if (c.module.empty()) return orvel::cli::Refuse(*app, "--module is missing");
  orvel::node::diagnostics::SetLevel(*orvel::node::diagnostics::LevelNamed(c.logLevel));

  if (app->count("--nats") > 0 && c.nats.Url.empty()) return orvel::cli::Refuse(*app, "--nats needs a server's URL");
  if (c.nats.Url.empty() && (!c.nats.CredentialsFile.empty() || !c.nats.CaFile.empty() || !c.nats.User.empty() ||
                             !c.nats.PasswordFile.empty() || c.waitForServer)) {
    return orvel::cli::Refuse(*app,
                              "--nats-creds, --nats-user, --nats-password-file, --nats-ca and --nats-wait need a "
                              "server: --nats or ORVEL_NATS_URL");
  }
  c.nats.InboxPrefix = orvel::node::jetstream::InboxPrefixOf(c.node);
  if (app->count("--etcd") > 0 && c.etcdUrls.empty()) {
    return orvel::cli::Refuse(*app, "--etcd needs the URLs of etcd's members");
  }
  const auto& ec = c.etcd.Client;
  if (c.etcdUrls.empty() && (!ec.CaFile.empty() || !ec.CertFile.empty() || !ec.KeyFile.empty() || !ec.User.empty())) {
    return orvel::cli::Refuse(
        *app, "--etcd-ca, --etcd-cert, --etcd-key and --etcd-user need a cluster: --etcd or ORVEL_ETCD_ENDPOINTS");
  }
  if (ec.CertFile.empty() != ec.KeyFile.empty()) return orvel::cli::Refuse(*app, "--etcd-cert and --etcd-key go together");
  if (ec.User.empty() != ec.PasswordFile.empty()) {
    return orvel::cli::Refuse(*app, "--etcd-user and --etcd-password-file go together");
  }
  if (!c.etcdUrls.empty()) {
    auto endpoints = orvel::node::etcd::EtcdClient::ParseEndpoints(c.etcdUrls);
    if (!endpoints) return orvel::cli::Refuse(*app, endpoints.error().text());
    c.etcd.Client.Endpoints = *endpoints;
  }
  if (!c.tokenFile.empty() && c.http.empty() && c.metrics.empty()) {
    return orvel::cli::Refuse(*app, "--http-token needs --http or --metrics");
  }
  if (!c.metrics.empty() && !c.http.empty()) {
    return orvel::cli::Refuse(*app, "--metrics is for a runtime without its console: with --http the pages are there");
  }
  if (!c.tokenFile.empty()) {
    auto token = orvel::console::Token::FromFile(c.tokenFile);
    if (!token) return orvel::cli::Refuse(*app, token.error().text());
    c.console.token = *token;
  }
  if (!c.metrics.empty()) {
    auto at = orvel::console::ParseListenAddress(c.metrics);
    if (!at) return orvel::cli::Refuse(*app, at.error().text());
    c.metricsAt = *at;
  }
  if (!c.http.empty()) {
    auto at = orvel::console::ParseListenAddress(c.http);
    if (!at) return orvel::cli::Refuse(*app, at.error().text());
    c.console.listen = *at;
  }
  for (const auto& kv : c.envPairs) {
    std::size_t eq = kv.find('=');
    c.env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  if (end + 1 >= argc) return orvel::cli::Refuse(*app, "the module's program is missing after --");
  c.program = argv[end + 1];
  c.args.assign(argv + end + 2, argv + argc);
  return std::nullopt;
}

// The runtime's well-being: none when well, else the one line why.
std::optional<std::string> HealthOf(Runtime& runtime, const std::string& module,
                                    orvel::node::jetstream::JetStreamStates* states,
                                    orvel::node::natsbus::NatsBus* bus) {
  if (!runtime.Running(module)) return fmt::format("the module {} does not run", module);
  if (states != nullptr && !states->Connected()) return std::string("the kept states have lost their NATS server");
  if (bus != nullptr && !bus->Connected()) return std::string("the bus has lost its NATS server");
  return std::nullopt;
}

// The metrics page: the runtime's families, its connections to NATS, the
// console's streams and, for a keeper, its open conditions.
std::string MetricsOf(Runtime& runtime, const std::string& module, const std::string& node,
                      orvel::node::jetstream::JetStreamStates* states, orvel::node::natsbus::NatsBus* bus,
                      const orvel::console::Console* console) {
  using orvel::node::metrics::Exposition;
  Exposition out;
  runtime.WriteMetrics(out);
  if (states != nullptr || bus != nullptr) {
    struct Link {
      const char* name;
      bool up;
      std::uint64_t reconnects;
      std::chrono::nanoseconds away;
    };
    std::vector<Link> links;
    if (states != nullptr) {
      links.push_back({"states", states->Connected(), states->Reconnects(), states->Disconnected()});
    }
    if (bus != nullptr) links.push_back({"bus", bus->Connected(), bus->Reconnects(), bus->Disconnected()});
    out.Family("orvel_node_nats_connected", Exposition::Type::Gauge,
               "Whether the connection to the NATS server is up (1) or not (0).");
    for (const auto& l : links) out.Sample({{"connection", l.name}}, l.up ? 1 : 0);
    out.Family("orvel_node_nats_reconnects_total", Exposition::Type::Counter,
               "Times the connection was made again after losing its NATS server.");
    for (const auto& l : links) out.Sample({{"connection", l.name}}, static_cast<double>(l.reconnects));
    out.Family("orvel_node_nats_disconnected_seconds_total", Exposition::Type::Counter,
               "How long the connection has been without its NATS server in all.");
    for (const auto& l : links) out.Sample({{"connection", l.name}}, std::chrono::duration<double>(l.away).count());
  }
  if (console != nullptr) {
    out.Family("orvel_node_console_streams", Exposition::Type::Gauge, "Live pages following the console's events.");
    out.Sample({}, console->Streams());
  }
  auto tools = runtime.Tools(module);
  if (std::find(tools.begin(), tools.end(), orvel::node::metrics::kConditionsTool) != tools.end()) {
    auto got = runtime.CallTool(module, orvel::node::metrics::kConditionsTool, "{}", node + ".metrics",
                                std::chrono::seconds(5));
    auto open = got && !got->isError ? orvel::node::metrics::OpenBySeverity(got->text)
                                     : orvel::Fail(Error::New("the keeper did not list its conditions"));
    out.Family("orvel_conditions_open", Exposition::Type::Gauge,
               "Open conditions by severity, as the keeper lists them.");
    if (open) {
      for (const auto& [severity, n] : *open) out.Sample({{"severity", severity}}, static_cast<double>(n));
    }
  }
  return out.Text();
}

// Qualifies a state of a control line: without a dot it is the module's own.
std::string StateOf(const std::string& module, const std::string& state) {
  return state.find('.') == std::string::npos ? module + "." + state : state;
}

// Does one command; false for "quit".
bool Do(Runtime& runtime, const std::string& module, std::string& caller, const orvel::node::Command& c) {
  if (c.verb == "quit") return false;
  if (c.verb == "caller") {
    caller = c.words[0];
  } else if (c.verb == "call") {
    auto got = runtime.CallTool(module, c.words[0], c.json, caller, std::chrono::seconds(60));
    if (!got) {
      Say("error " + got.error().text());
    } else {
      Say(fmt::format("{} {} {}", got->isError ? "failed" : "answer", c.words[0], got->text));
    }
  } else if (c.verb == "put") {
    auto put = runtime.Put(StateOf(module, c.words[0]), c.words[1], c.json);
    if (!put) Say("error " + put.error().text());
  } else if (c.verb == "delete") {
    if (!runtime.Delete(StateOf(module, c.words[0]), c.words[1]))
      Say(fmt::format("none {} {}", c.words[0], c.words[1]));
  } else if (c.verb == "get") {
    auto entry = runtime.Get(StateOf(module, c.words[0]), c.words[1]);
    if (!entry) {
      Say(fmt::format("none {} {}", c.words[0], c.words[1]));
    } else {
      Say(fmt::format("entry {} {} {} {}", c.words[0], entry->Key, entry->Revision, entry->Value));
    }
  } else if (c.verb == "keys") {
    std::string line = "keys " + c.words[0];
    for (const auto& k : runtime.Keys(StateOf(module, c.words[0]))) line += " " + k;
    Say(line);
  } else if (c.verb == "publish") {
    if (Error err = runtime.Publish(c.words[0], c.json)) Say("error " + err.text());
  } else if (c.verb == "refuse" || c.verb == "refuse-every") {
    int count = 0;
    auto [end, ec] = std::from_chars(c.words[1].data(), c.words[1].data() + c.words[1].size(), count);
    if (ec != std::errc() || end != c.words[1].data() + c.words[1].size() || count <= 0) {
      Say(fmt::format("error {} needs a count of requests above 0, not {}", c.verb, c.words[1]));
    } else if (c.verb == "refuse") {
      runtime.RefuseNext(c.words[0], count, c.json);
    } else {
      runtime.RefuseEvery(c.words[0], count, c.json);
    }
  } else if (c.verb == "refused") {
    Say(fmt::format("refused {}", runtime.FaultsApplied()));
  }
  return true;
}

// orvel-node permissions WORLD: the server's authorization for the world
// described in the file WORLD (natsbus/permissions.h), on standard output.
int Permissions(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: orvel-node permissions WORLD.json\n");
    return 2;
  }
  std::ifstream in(argv[2]);
  if (!in) {
    std::fprintf(stderr, "orvel-node: the world %s cannot be read\n", argv[2]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  auto world = orvel::node::natsbus::ReadWorld(text.str());
  auto conf = world ? orvel::node::natsbus::PermissionsConf(*world) : orvel::Fail(world.error());
  if (!conf) {
    std::fprintf(stderr, "orvel-node: %s\n", conf.error().text().c_str());
    return 1;
  }
  std::fputs(conf->c_str(), stdout);
  return 0;
}

// orvel-node console-token FILE: a new random token for --http-token.
int ConsoleToken(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: orvel-node console-token FILE\n");
    return 2;
  }
  if (Error err = orvel::console::WriteNewToken(argv[2])) {
    std::fprintf(stderr, "orvel-node: %s\n", err.text().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "permissions") return Permissions(argc, argv);
  if (argc >= 2 && std::string_view(argv[1]) == "console-token") return ConsoleToken(argc, argv);
  CommandLine line;
  if (auto end = ParseCommandLine(argc, argv, line)) return *end;
  const std::string& module = line.module;
  const std::string& node = line.node;
  const std::string& http = line.http;
  const auto& nats = line.nats;
  orvel::console::ConsoleOptions console = std::move(line.console);
  orvel::console::EventHub seatEvents(module);

  // The module ending by itself wakes the control loop through this pipe.
  int endedPipe[2];
  if (::pipe(endedPipe) != 0) return 1;

  orvel::node::Options options;
  options.node = node;
  options.record = line.record;
  // On NATS the console hears the seat events of every node on the bus
  // (console/seat_feed.h), this runtime's among them.
  // Set once the runtime is made; publications come only after that.
  Runtime* made = nullptr;
  options.onPublication = [&seatEvents, &made, onBus = !nats.Url.empty()](const orvel::node::Publication& p) {
    Say(fmt::format("published {} {}", p.subject, p.body));
    if (made != nullptr) orvel::node::metrics::CountTransition(made->Metrics(), p.module, p.subject, p.body);
    if (!onBus) seatEvents.Publish(p.module, p.subject, p.body);
  };
  options.onChange = [](const orvel::node::Change& c) {
    std::string line = fmt::format("change {} {} {} {}", c.State, c.Key, c.Op, c.Revision);
    if (c.Op == "put") line += " " + c.Value;
    Say(line);
  };
  options.onEnded = [&endedPipe](const std::string&) { (void)!::write(endedPipe[1], "x", 1); };
  orvel::node::jetstream::JetStreamStates* onNats = nullptr;
  std::shared_ptr<orvel::node::natsbus::NatsBus> busOnNats;
  if (!line.etcd.Client.Endpoints.empty()) {
    auto states = orvel::node::etcd::EtcdStates::Connect(line.etcd);
    if (!states) {
      diagnostics::Say(diagnostics::Level::Error, states.error().text());
      return 1;
    }
    options.states = std::move(*states);
  }
  if (!nats.Url.empty()) {
    // A server that cannot be reached or refuses the login is told now,
    // by name and with its reason, unless it is to be waited for.
    if (Error err = orvel::node::jetstream::CheckLogin(nats.Login())) {
      diagnostics::Say(diagnostics::Level::Error, err.text());
      return 1;
    }
    if (!line.waitForServer) {
      if (Error err = orvel::node::jetstream::FirstContact(nats.Login())) {
        diagnostics::Say(diagnostics::Level::Error, err.text());
        return 1;
      }
    }
    if (!options.states) {
      auto states = orvel::node::jetstream::JetStreamStates::Connect(nats);
      if (!states) {
        diagnostics::Say(diagnostics::Level::Error, states.error().text());
        return 1;
      }
      onNats = states->get();
      options.states = std::move(*states);
    }
    // The bus rides the same server, so modules on every node meet.
    auto bus = orvel::node::natsbus::NatsBus::Connect({nats.Login(), std::chrono::milliseconds(59000), {}});
    if (!bus) {
      diagnostics::Say(diagnostics::Level::Error, bus.error().text());
      return 1;
    }
    busOnNats = *bus;
    options.bus = std::move(*bus);
  }
  Runtime runtime(options);
  made = &runtime;
  diagnostics::Say(diagnostics::Level::Info,
                   fmt::format("orvel-node {} runs {} on the node {}, its kept states and bus {}", orvel::cli::kVersion,
                               module, node, nats.Url.empty() ? "in memory" : "on NATS"));

  if (Error err = runtime.Start(module, line.program, line.args, line.env)) {
    Say(fmt::format("ended {} {}", module, err.text()));
    return 1;
  }
  {
    std::string line = "ready " + module;
    for (const auto& t : runtime.Tools(module)) line += " " + t;
    Say(line);
  }
  std::unique_ptr<orvel::console::SeatFeed> feed;
  std::unique_ptr<orvel::console::Console> served;
  if (!http.empty() && !nats.Url.empty()) {
    auto bus = orvel::node::natsbus::NatsBus::Connect({nats.Login(), std::chrono::milliseconds(59000), {}});
    auto started = bus ? orvel::console::SeatFeed::Start(*bus, node, module, seatEvents) : orvel::Fail(bus.error());
    if (!started) {
      Say("error " + started.error().text());
      (void)runtime.Stop(module);
      return 1;
    }
    feed = std::move(*started);
  }
  std::unique_ptr<orvel::node::metrics::OperatorServer> pages;
  // The console once it serves, for the metrics page's threads.
  std::atomic<const orvel::console::Console*> shown{nullptr};
  const orvel::node::metrics::OperatorPages operatorPages{
      [&] { return HealthOf(runtime, module, onNats, busOnNats.get()); },
      [&] { return MetricsOf(runtime, module, node, onNats, busOnNats.get(), shown.load()); },
  };
  if (line.metricsAt) {
    auto started = orvel::node::metrics::OperatorServer::Start(*line.metricsAt, console.token, operatorPages);
    if (!started) {
      Say("error " + started.error().text());
      (void)runtime.Stop(module);
      return 1;
    }
    pages = std::move(*started);
    Say("metrics " + pages->Url());
  }
  if (!http.empty()) {
    console.node = node;
    console.morePaths = {std::string(orvel::node::metrics::kHealthPath),
                         std::string(orvel::node::metrics::kMetricsPath)};
    console.moreRoutes = [&operatorPages](httplib::Server& s) {
      orvel::node::metrics::AddOperatorRoutes(s, operatorPages);
    };
    console.call = [&runtime, &module](const std::string& tool, const std::string& arguments,
                                       const std::string& caller) {
      return runtime.CallTool(module, tool, arguments, caller, std::chrono::seconds(30));
    };
    auto started = orvel::console::Console::Start(console, seatEvents);
    if (!started) {
      Say("error " + started.error().text());
      (void)runtime.Stop(module);
      return 1;
    } else {
      served = std::move(*started);
      shown = served.get();
      Say("console " + served->Url());
    }
  }

  std::string caller = "operator", buf;
  bool done = false;
  char chunk[4096];
  while (!done) {
    pollfd fds[2] = {{0, POLLIN, 0}, {endedPipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) break;  // the module ended by itself
    ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n < 0) continue;
    if (n == 0) {
      done = true;
      if (!buf.empty()) buf += '\n';  // a last line without its newline
    } else {
      buf.append(chunk, static_cast<std::size_t>(n));
    }
    for (std::size_t nl; !buf.empty() && (nl = buf.find('\n')) != std::string::npos;) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      auto command = orvel::node::ParseCommand(line);
      if (!command) {
        Say("error " + command.error().text());
      } else if (*command && !Do(runtime, module, caller, **command)) {
        done = true;
        break;
      }
    }
  }
  pages.reset();
  shown = nullptr;
  served.reset();
  feed.reset();
  Error err = runtime.Stop(module);
  Say(err ? fmt::format("ended {} {}", module, err.text()) : "ended " + module);
  return err ? 1 : 0;
}

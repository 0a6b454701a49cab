// orvel-call: an operator's one-shot ask of a module's tool over the NATS
// bus, from outside any module:
//
//   orvel-call [--nats URL] [--nats-creds FILE] [--nats-ca FILE]
//              [--caller NODE.NAME] [--wait SECONDS] [--json]
//              MODULE.TOOL[@NODE] [KEY=VALUE ...]
//   orvel-call --help | --version
//
// The keeper's own tools may be named alone (conditions_history,
// conditions_held@node-b; tool_address.h). The arguments become the tool's
// argument object; a VALUE that reads as JSON goes as that JSON (5, true,
// ["a"]), any other as a string. The ask
// travels as the caller NODE.NAME ("operator.orvel-call" unless given; the
// server's permissions decide which the user may claim). The answer is
// printed readably (answer_text.h: the keeper's answers as tables), or raw
// with --json; a refusal is
// printed on standard error and the exit status is 1, a usage fault 2.
// URL defaults to ORVEL_NATS_URL, then nats://127.0.0.1:4222.
//
// One thread.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nats/nats.h>

#include "orvel-node/jetstream/nats_faults.h"
#include "orvel-node/jetstream/server_urls.h"
#include "orvel-node/natsbus/answer_text.h"
#include "orvel-node/natsbus/nats_bus.h"
#include "orvel-node/natsbus/subjects.h"
#include "orvel-node/natsbus/tool_address.h"
#include "sdk/calladdress/calladdress.h"
#include "sdk/cli/command_line.h"
#include "sdk/gofmt/duration.h"
#include "sdk/json/value.h"
#include "sdk/json/writer.h"

namespace {

namespace natsbus = orvel::node::natsbus;
using orvel::json::Value;

struct Args {
  std::string url;
  std::string creds;
  std::string ca;
  std::string caller = "operator.orvel-call";
  int waitSeconds = 60;
  bool raw = false;
  std::string address;
  std::vector<std::string> arguments;
  // Made of the above.
  orvel::calladdress::Address to;
  std::string subject;
  Value body = Value::object();
};

// Reads the command line into `a`: nothing when the program goes on, else
// the status to end with (orvel::cli's convention).
std::optional<int> parseCommandLine(int argc, char** argv, Args& a) {
  auto app = orvel::cli::App("orvel-call", "Asks a module's tool once over the NATS bus, from outside any module.");
  app->add_option("--nats", a.url, "the NATS server: nats:// or tls://")
      ->type_name("URL")
      ->envname("ORVEL_NATS_URL")
      ->capture_default_str();
  app->add_option("--nats-creds", a.creds, "credentials file the server asks for")->type_name("FILE");
  app->add_option("--nats-ca", a.ca, "certificates to trust for tls:// besides the system's")->type_name("FILE");
  app->add_option("--caller", a.caller, "who the ask travels as (the server decides who may claim whom)")
      ->type_name("NODE.NAME")
      ->capture_default_str();
  app->add_option("--wait", a.waitSeconds, "how long to wait for the answer")
      ->type_name("SECONDS")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  app->add_flag("--json", a.raw, "print the answer as the tool's JSON, for scripts");
  app->add_option("tool", a.address, "the tool to ask; the keeper's own by their names alone (conditions_history)")
      ->type_name("MODULE.TOOL[@NODE]");
  app->add_option("arguments", a.arguments, "the tool's arguments; a VALUE that reads as JSON goes as that JSON")
      ->type_name("KEY=VALUE");
  if (auto ended = orvel::cli::Parse(*app, argc, argv)) return ended;
  if (a.address.empty()) return orvel::cli::Refuse(*app, "no tool named");

  auto address = natsbus::ToolAddress(a.address);
  if (!address) return orvel::cli::Refuse(*app, address.error().text());
  if (!address->Seat.empty()) return orvel::cli::Refuse(*app, "orvel-call asks a module's tool, not a seat's verb");
  a.to = *address;
  std::size_t dot = a.caller.find('.');
  if (dot == std::string::npos) return orvel::cli::Refuse(*app, "the caller is a node, '.' and a name");
  auto subject = natsbus::AskSubject(a.to.Module, a.to.Tool, a.to.Node, a.caller.substr(0, dot),
                                     a.caller.substr(dot + 1));
  if (!subject) return orvel::cli::Refuse(*app, subject.error().text());
  a.subject = *subject;
  for (const auto& kv : a.arguments) {
    std::size_t eq = kv.find('=');
    if (eq == std::string::npos || eq == 0) return orvel::cli::Refuse(*app, fmt::format("{} is not KEY=VALUE", kv));
    std::string text = kv.substr(eq + 1);
    auto v = orvel::json::Parse(text);
    a.body[kv.substr(0, eq)] = v ? *v : Value(text);
  }
  return std::nullopt;
}

int refused(const std::string& why) {
  std::fprintf(stderr, "orvel-call: %s\n", why.c_str());
  return 1;
}

int run(const Args& a) {
  std::string body = orvel::json::Write(a.body);

  natsOptions* opts = nullptr;
  natsConnection* nc = nullptr;
  natsMsg* reply = nullptr;
  natsOptions_Create(&opts);
  natsStatus s = orvel::node::jetstream::SetServerUrls(opts, a.url);
  if (s == NATS_OK && a.url.find("tls://") != std::string::npos) {
    s = natsOptions_SetSecure(opts, true);
    if (s == NATS_OK && !a.ca.empty()) s = natsOptions_LoadCATrustedCertificates(opts, a.ca.c_str());
  }
  if (s == NATS_OK && !a.creds.empty()) s = natsOptions_SetUserCredentialsFromFiles(opts, a.creds.c_str(), nullptr);
  if (s == NATS_OK) s = natsConnection_Connect(&nc, opts);
  int status = 0;
  if (s != NATS_OK) {
    const char* text = nats_GetLastError(nullptr);
    status = refused(fmt::format("NATS at {}: {}", a.url, text != nullptr && *text ? text : natsStatus_GetText(s)));
  } else {
    natsMsg* msg = nullptr;
    s = natsMsg_Create(&msg, a.subject.c_str(), nullptr, body.data(), static_cast<int>(body.size()));
    if (s == NATS_OK) s = natsConnection_RequestMsg(&reply, nc, msg, static_cast<int64_t>(a.waitSeconds) * 1000);
    natsMsg_Destroy(msg);
    if (s == NATS_TIMEOUT) {
      status = refused(fmt::format("{} did not answer in {}", a.address,
                                   orvel::gofmt::Duration(std::chrono::seconds(a.waitSeconds))));
    } else if (s != NATS_OK) {
      status = refused(orvel::node::jetstream::Fault(s, static_cast<jsErrCode>(0), "asking " + a.address).text());
    } else {
      std::string data(natsMsg_GetData(reply) ? natsMsg_GetData(reply) : "",
                       static_cast<std::size_t>(natsMsg_GetDataLength(reply)));
      const char* failed = nullptr;
      if (natsMsgHeader_Get(reply, natsbus::kFailedHeader, &failed) == NATS_OK) {
        status = refused(data);
      } else if (a.raw) {
        std::printf("%s\n", data.c_str());
      } else {
        std::fputs(natsbus::AnswerText(data, {.tool = a.to.Tool, .arguments = a.body}).c_str(), stdout);
      }
    }
  }
  natsMsg_Destroy(reply);
  natsConnection_Destroy(nc);
  natsOptions_Destroy(opts);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  a.url = "nats://127.0.0.1:4222";
  if (auto ended = parseCommandLine(argc, argv, a)) return *ended;
  int status = run(a);
  nats_Close();
  return status;
}

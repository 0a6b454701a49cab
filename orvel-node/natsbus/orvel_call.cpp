// orvel-call: an operator's one-shot ask of a module's tool over the NATS
// bus, from outside any module:
//
//   orvel-call [--nats URL] [--nats-creds FILE | --nats-user USER
//              --nats-password-file FILE] [--nats-ca FILE]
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
// with --json; the keeper's list of open conditions is asked in pages that
// each fit one bus message and printed joined (list_pages.h); a refusal is
// printed on standard error and the exit status is 1, a usage fault 2.
// URL defaults to ORVEL_NATS_URL, then nats://127.0.0.1:4222; it is
// printed without its user information. The answer comes back under the
// inbox prefix "_INBOX.<node of the caller>". A server that cannot be
// reached or refuses the login, and an ask or inbox its permissions refuse,
// are told at once ("the bus refused ...", with the server's text).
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
#include "orvel-node/jetstream/refusal.h"
#include "orvel-node/jetstream/server_login.h"
#include "orvel-node/natsbus/answer_text.h"
#include "orvel-node/natsbus/list_pages.h"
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
  std::string user;
  std::string passwordFile;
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
  app->add_option("--nats-user", a.user, "the user the server knows this caller by")->type_name("USER");
  app->add_option("--nats-password-file", a.passwordFile, "the file holding the user's password")
      ->type_name("FILE");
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

  namespace jetstream = orvel::node::jetstream;
  jetstream::ServerLogin login{a.url, a.creds, a.ca, a.user, a.passwordFile,
                               jetstream::InboxPrefixOf(a.caller.substr(0, a.caller.find('.')))};
  // Why the server cannot be used, said before anything is asked.
  if (orvel::Error err = jetstream::FirstContact(login)) return refused(err.text());
  natsOptions* opts = nullptr;
  natsConnection* nc = nullptr;
  natsSubscription* answers = nullptr;
  natsMsg* reply = nullptr;
  natsOptions_Create(&opts);
  int status = 0;
  const std::string server = jetstream::Printable(a.url);
  orvel::Error err = jetstream::ApplyLogin(opts, login);
  natsStatus s = NATS_OK;
  if (!err && (s = natsConnection_Connect(&nc, opts)) != NATS_OK) {
    const char* text = nats_GetLastError(nullptr);
    err = orvel::Error::New(
        fmt::format("NATS at {}: {}", server, text != nullptr && *text ? text : natsStatus_GetText(s)));
  }
  // The answer comes to an inbox of the caller's node, which the server's
  // permissions let this user read and others not; a refusal of either the
  // inbox or the ask is the server's, told at once.
  std::string inbox = login.InboxPrefix + ".call";
  if (!err) {
    natsInbox* unique = nullptr;
    if (natsInbox_Create(&unique) == NATS_OK) {
      inbox = login.InboxPrefix + std::string(unique).substr(std::string_view("_INBOX").size());
      natsInbox_Destroy(unique);
    }
    s = natsConnection_SubscribeSync(&answers, nc, inbox.c_str());
    if (s == NATS_OK) natsConnection_FlushTimeout(nc, 5000);
    if (auto said = jetstream::Violation(nc, "Subscription", inbox)) {
      err = jetstream::Refused("reading the answers' inbox " + inbox, *said);
    } else if (s != NATS_OK) {
      err = jetstream::Fault(s, static_cast<jsErrCode>(0), "reading the answers' inbox " + inbox);
    }
  }
  // One ask, its answer read from the inbox: the answer's text, `failed`
  // set when it is the tool's failure.
  bool failed = false;
  auto ask = [&](const std::string& text) -> orvel::Result<std::string> {
    natsMsg_Destroy(reply);
    reply = nullptr;
    natsMsg* msg = nullptr;
    natsStatus st = natsMsg_Create(&msg, a.subject.c_str(), inbox.c_str(), text.data(), static_cast<int>(text.size()));
    if (st == NATS_OK) st = natsConnection_PublishMsg(nc, msg);
    natsMsg_Destroy(msg);
    if (st != NATS_OK) return orvel::Fail(jetstream::Fault(st, static_cast<jsErrCode>(0), "asking " + a.address));
    if (orvel::Error refusal = jetstream::RefusedPublish(nc, a.subject, "the ask of " + a.address, 5000)) {
      return orvel::Fail(refusal);
    }
    st = natsSubscription_NextMsg(&reply, answers, static_cast<int64_t>(a.waitSeconds) * 1000);
    if (st == NATS_TIMEOUT) {
      return orvel::Fail(orvel::Error::New(fmt::format("{} did not answer in {}", a.address,
                                                       orvel::gofmt::Duration(std::chrono::seconds(a.waitSeconds)))));
    }
    if (st != NATS_OK) return orvel::Fail(jetstream::Fault(st, static_cast<jsErrCode>(0), "asking " + a.address));
    if (natsMsg_IsNoResponders(reply)) return orvel::Fail(jetstream::ErrNoResponders);
    const char* said = nullptr;
    failed = natsMsgHeader_Get(reply, natsbus::kFailedHeader, &said) == NATS_OK;
    return std::string(natsMsg_GetData(reply) ? natsMsg_GetData(reply) : "",
                       static_cast<std::size_t>(natsMsg_GetDataLength(reply)));
  };
  std::string data;
  if (!err && natsbus::ListsConditions(a.to.Module, a.to.Tool, a.body)) {
    // The list in pages, each within one bus message, joined again.
    Value paged = a.body;
    paged["paged"] = "true";
    std::vector<std::string> pages;
    for (;;) {
      auto got = ask(orvel::json::Write(paged));
      if (!got) {
        err = got.error();
        break;
      }
      data = std::move(*got);
      if (failed) break;
      auto next = natsbus::NextPage(data);
      if (!next) {
        err = orvel::Error::New(
            fmt::format("{} answered a page that does not read: {}", a.address, next.error().text()));
        break;
      }
      pages.push_back(std::move(data));
      if (!*next) break;
      paged["after"] = **next;
    }
    if (!err && !failed) {
      auto joined = natsbus::JoinPages(pages);
      if (joined) {
        data = std::move(*joined);
      } else {
        err = joined.error();
      }
    }
  } else if (!err) {
    auto got = ask(body);
    if (got) {
      data = std::move(*got);
    } else {
      err = got.error();
    }
  }
  if (err) {
    status = refused(err.text());
  } else if (failed) {
    status = refused(data);
  } else if (a.raw) {
    std::printf("%s\n", data.c_str());
  } else {
    std::fputs(natsbus::AnswerText(data, {.tool = a.to.Tool, .arguments = a.body}).c_str(), stdout);
  }
  natsMsg_Destroy(reply);
  natsSubscription_Destroy(answers);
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

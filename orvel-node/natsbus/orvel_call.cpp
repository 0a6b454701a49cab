// orvel-call: an operator's one-shot ask of a module's tool over the NATS
// bus, from outside any module:
//
//   orvel-call [--nats URL] [--nats-creds FILE | --nats-user USER
//              --nats-password-file FILE] [--nats-ca FILE]
//              [--caller NODE.NAME] [--wait SECONDS] [--json]
//              MODULE.TOOL[@NODE] [KEY=VALUE ...]
//
// The arguments become the tool's argument object; a VALUE that reads as
// JSON goes as that JSON (5, true, ["a"]), any other as a string. The ask
// travels as the caller NODE.NAME ("operator.orvel-call" unless given; the
// server's permissions decide which the user may claim). The answer is
// printed readably (answer_text.h), or raw with --json; a refusal is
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
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nats/nats.h>

#include "orvel-node/jetstream/nats_faults.h"
#include "orvel-node/jetstream/refusal.h"
#include "orvel-node/jetstream/server_login.h"
#include "orvel-node/natsbus/answer_text.h"
#include "orvel-node/natsbus/nats_bus.h"
#include "orvel-node/natsbus/subjects.h"
#include "sdk/calladdress/calladdress.h"
#include "sdk/gofmt/duration.h"
#include "sdk/json/value.h"
#include "sdk/json/writer.h"

namespace {

namespace natsbus = orvel::node::natsbus;
using orvel::json::Value;

constexpr const char* kUsage =
    "usage: orvel-call [--nats URL] [--nats-creds FILE | --nats-user USER --nats-password-file FILE] "
    "[--nats-ca FILE] [--caller NODE.NAME] [--wait SECONDS] "
    "[--json] MODULE.TOOL[@NODE] [KEY=VALUE ...]\n";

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
  Value body = Value::object();
};

int usage(const std::string& why) {
  std::fprintf(stderr, "orvel-call: %s\n%s", why.c_str(), kUsage);
  return 2;
}

int refused(const std::string& why) {
  std::fprintf(stderr, "orvel-call: %s\n", why.c_str());
  return 1;
}

int run(const Args& a) {
  auto address = orvel::calladdress::Parse(a.address);
  if (!address) return usage(address.error().text());
  if (!address->Seat.empty()) return usage("orvel-call asks a module's tool, not a seat's verb");
  std::size_t dot = a.caller.find('.');
  if (dot == std::string::npos) return usage("the caller is a node, '.' and a name");
  auto subject = natsbus::AskSubject(address->Module, address->Tool, address->Node, a.caller.substr(0, dot),
                                     a.caller.substr(dot + 1));
  if (!subject) return usage(subject.error().text());
  std::string body = orvel::json::Write(a.body);

  namespace jetstream = orvel::node::jetstream;
  jetstream::ServerLogin login{a.url, a.creds, a.ca, a.user, a.passwordFile,
                               jetstream::InboxPrefixOf(a.caller.substr(0, dot))};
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
  if (!err) {
    natsMsg* msg = nullptr;
    s = natsMsg_Create(&msg, subject->c_str(), inbox.c_str(), body.data(), static_cast<int>(body.size()));
    if (s == NATS_OK) s = natsConnection_PublishMsg(nc, msg);
    natsMsg_Destroy(msg);
    if (s != NATS_OK) {
      err = jetstream::Fault(s, static_cast<jsErrCode>(0), "asking " + a.address);
    } else {
      err = jetstream::RefusedPublish(nc, *subject, "the ask of " + a.address, 5000);
    }
  }
  if (!err) {
    s = natsSubscription_NextMsg(&reply, answers, static_cast<int64_t>(a.waitSeconds) * 1000);
    if (s == NATS_TIMEOUT) {
      err = orvel::Error::New(fmt::format("{} did not answer in {}", a.address,
                                          orvel::gofmt::Duration(std::chrono::seconds(a.waitSeconds))));
    } else if (s != NATS_OK) {
      err = jetstream::Fault(s, static_cast<jsErrCode>(0), "asking " + a.address);
    } else if (natsMsg_IsNoResponders(reply)) {
      err = jetstream::ErrNoResponders;
    }
  }
  if (err) {
    status = refused(err.text());
  } else {
    std::string data(natsMsg_GetData(reply) ? natsMsg_GetData(reply) : "",
                     static_cast<std::size_t>(natsMsg_GetDataLength(reply)));
    const char* failed = nullptr;
    if (natsMsgHeader_Get(reply, natsbus::kFailedHeader, &failed) == NATS_OK) {
      status = refused(data);
    } else if (a.raw) {
      std::printf("%s\n", data.c_str());
    } else {
      std::fputs(natsbus::AnswerText(data).c_str(), stdout);
    }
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
  const char* env = std::getenv("ORVEL_NATS_URL");
  a.url = env != nullptr && *env != '\0' ? env : "nats://127.0.0.1:4222";
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (arg == "--json") {
      a.raw = true;
    } else if (arg == "--nats" || arg == "--nats-creds" || arg == "--nats-ca" || arg == "--nats-user" ||
               arg == "--nats-password-file" || arg == "--caller" || arg == "--wait") {
      std::string v;
      if (!value(v)) return usage(arg + " needs a value");
      if (arg == "--nats") a.url = v;
      if (arg == "--nats-creds") a.creds = v;
      if (arg == "--nats-ca") a.ca = v;
      if (arg == "--nats-user") a.user = v;
      if (arg == "--nats-password-file") a.passwordFile = v;
      if (arg == "--caller") a.caller = v;
      if (arg == "--wait") {
        char* end = nullptr;
        long n = std::strtol(v.c_str(), &end, 10);
        if (end == v.c_str() || *end != '\0' || n <= 0 || n > 3600) return usage("--wait takes 1 to 3600 seconds");
        a.waitSeconds = static_cast<int>(n);
      }
    } else if (arg.starts_with("--")) {
      return usage("no option " + arg);
    } else {
      rest.push_back(arg);
    }
  }
  if (rest.empty()) return usage("no tool named");
  a.address = rest[0];
  for (std::size_t i = 1; i < rest.size(); ++i) {
    std::size_t eq = rest[i].find('=');
    if (eq == std::string::npos || eq == 0) return usage(fmt::format("{} is not KEY=VALUE", rest[i]));
    std::string text = rest[i].substr(eq + 1);
    auto v = orvel::json::Parse(text);
    a.body[rest[i].substr(0, eq)] = v ? *v : Value(text);
  }
  int status = run(a);
  nats_Close();
  return status;
}

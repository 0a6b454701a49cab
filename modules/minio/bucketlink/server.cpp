// The link tool: argument checks, the caller, the grant and the decision,
// then the signature with the bucket's own credential.
#include "modules/minio/bucketlink/server.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "modules/minio/bucketlink/link_arguments.h"
#include "modules/minio/bucketlink/link_key.h"
#include "modules/minio/bucketlink/store_config.h"
#include "sdk/base/instant.h"
#include "sdk/delivery/seat_holders.h"
#include "sdk/gofmt/quote.h"
#include "sdk/gofmt/value.h"
#include "sdk/objectlink/presign.h"
#include "sdk/stdio/state.h"

namespace orvel::bucketlink {

// Turns a bus call into a signed store URL when the grant file lets the caller have it. LinkTool
// hooks a server to the session: Quick runs the checks that need nothing but the call, and Run
// goes through Issue, which repeats them, then finds the grant, decides, reads the address and the
// secret, and signs. The first step that fails ends the call with its error, so the order of steps
// settles which message a caller sees. The seat-holder cache behind Holds is the one state that
// changes between calls, and a mutex guards it.
const char kLinkToolDescription[] =
    "A signed link to one object of a bucket, for one method, that lives at most ten minutes: the caller moves the "
    "bytes over HTTP to it and never over the bus. Allowed to the bucket's own consumer and to whoever the "
    "consumer's shares name for the method; the link is signed with a key that reaches that bucket's objects only.";

namespace {

// What follows this prefix in a share's "to" is the seat's name: "seat:readers" names seat
// "readers".
constexpr std::string_view kSeatPrefix = "seat:";

struct CallerName {
  std::string node;
  std::string module;
};

// The caller's node and module: "<node>.<module>", both non-empty, the
// module without a further dot; nothing for "unproven" and anything else.
std::optional<CallerName> splitCaller(std::string_view caller) {
  if (caller.empty() || caller == stdio::kUnproven) return std::nullopt;
  // The first dot splits, and a second one refuses: "alpha.app.extra" gives node "alpha" and
  // module "app.extra", which still holds a dot. ".app" and "alpha." fail on the empty half.
  const size_t dot = caller.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view node = caller.substr(0, dot), module = caller.substr(dot + 1);
  if (node.empty() || module.empty() || module.find('.') != std::string_view::npos) return std::nullopt;
  return CallerName{std::string(node), std::string(module)};
}

// Methods compare byte for byte, so a share that lists "GET" does not give "get".
bool gives(const Share& s, std::string_view method) {
  return std::find(s.Methods.begin(), s.Methods.end(), method) != s.Methods.end();
}

// Changes ASCII letters only and asks no locale. The signed request gets "GET" or "PUT", while the
// answer repeats the caller's lower-case word.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

// Opens no file: the paths are kept and read at each call, so a wrong path shows as that call's
// error and not at start.
Server::Server(std::string configPath, std::string linksDir, std::string receives, Clock now, SeatReader seats)
    : configPath_(std::move(configPath)),
      linksDir_(std::move(linksDir)),
      receives_(std::move(receives)),
      now_(std::move(now)),
      seats_(std::move(seats)) {}

namespace {

// The first refusal of a call that needs nothing but the call: its
// arguments, and a caller the runtime proved as a module.
Error callRefusal(std::string_view caller, const LinkArguments& arguments) {
  // The order is part of the behaviour: an unproven caller who also sends method "GET" is told of
  // the method, because the caller is looked at last.
  if (arguments.Bucket.empty()) return Error::New("link: bucket is needed");
  if (arguments.Key.empty()) return Error::New("link: key is needed");
  const std::string& method = arguments.Method;
  if (method != "get" && method != "put") {
    // Written straight into one text, with no formatting pass.
    std::string text;
    // The fixed words take 31 bytes and the quotes 2, so 40 leaves 7 for escapes. A longer text
    // still fits, at the price of one more allocation.
    text.reserve(method.size() + 40);
    text += "link: method ";
    gofmt::AppendQuoted(text, method);
    text += " is not get or put";
    return Error::New(std::move(text));
  }
  // Seconds carries either the lifetime or the error found while reading it; that error waits here
  // until bucket, key and method have passed.
  if (!arguments.Seconds) return arguments.Seconds.error();
  if (!splitCaller(caller)) {
    return Error::New(fmt::format(
        "link: the caller is {}: the runtime did not prove who asks, and a link is not given to an unproven caller",
        gofmt::Quote(caller)));
  }
  return Error();
}

// The arguments of a call, read from its text when the session kept it.
LinkArguments argumentsOf(const stdio::Call& call) {
  return call.ArgumentText ? ReadLinkArguments(*call.ArgumentText) : ReadLinkArguments(call.Arguments);
}

}  // namespace

Result<json::Value> Server::Link(std::string_view caller, const json::Value& arguments) {
  return Issue(caller, ReadLinkArguments(arguments));
}

Result<json::Value> Server::Issue(std::string_view caller, const LinkArguments& arguments) {
  // Runs again after Quick, since Link and Issue can also be called directly. Both `*seconds` and
  // `who->` below rest on it having passed.
  if (Error refused = callRefusal(caller, arguments)) return Fail(refused);
  const std::string& bucket = arguments.Bucket;
  const std::string& key = arguments.Key;
  const std::string& method = arguments.Method;
  const Result<std::int64_t>& seconds = arguments.Seconds;
  const std::optional<CallerName> who = splitCaller(caller);  // a module's name: callRefusal checked it

  // Grant and decision come before the address and secret files, so a refused caller hears the
  // reason for the refusal even when those files are missing.
  auto g = GrantOf(receives_, bucket);
  if (!g) return Fail(g.error());
  if (Error why = Allowed(who->node, who->module, method, *g)) {
    return Fail(
        Error::Wrap(fmt::format("link: {}.{} may not {} in bucket {}", who->node, who->module, method, bucket), why));
  }

  auto config = ReadConfig(configPath_);
  if (!config) return Fail(config.error());
  // The bucket is one the grant file named, so it may now form a path.
  const std::string path = SecretPath(linksDir_, bucket);
  auto secret = ReadSecret(path, bucket);
  if (!secret) return Fail(secret.error());

  // Read after the files and any seat refresh, so time spent waiting there is not taken from the
  // link's life.
  const Instant at = now_();
  objectlink::Request request;
  request.Method = upper(method);
  request.Endpoint = config->endpoint();
  request.Bucket = bucket;
  request.Key = key;
  request.AccessKey = LinkKeyID(bucket);
  request.SecretKey = std::move(*secret);
  request.Region = config->Region;
  request.Expires = std::chrono::seconds(*seconds);
  request.Now = at;
  // The one clock reading signs the link and dates its end.
  auto url = objectlink::Presign(request, [at] { return at; });
  if (!url) return Fail(url.error());

  json::Value answer = json::Value::object();
  answer["link"] = std::move(*url);
  answer["method"] = method;
  answer["seconds"] = *seconds;
  // Fractions of a second are dropped: signed at 12:00:00.250 for 120 seconds, the answer says
  // 12:02:00Z.
  answer["expires-at"] = gofmt::Rfc3339Seconds(at + std::chrono::seconds(*seconds));
  return answer;
}

// Tries the consumer first, then the shares that give the method, and at last goes over the other
// shares just to word the refusal. Seat records are asked for only when a seat share is reached.
Error Server::Allowed(std::string_view node, std::string_view module, std::string_view method, const Grant& g) {
  // An empty consumerNode admits the module on any node. The consumer's module on a wrong node is
  // not refused yet: a share may still name it.
  if (module == g.consumerModule && (g.consumerNode.empty() || g.consumerNode == node)) return Error();

  // A share whose seat could not be checked does not end the search: a
  // later share may still let the caller in.
  Error failure;
  std::string failedSeat;
  for (const Share& s : g.shares) {
    if (!gives(s, method)) continue;
    auto named = names(s, node, module);
    if (!named) {
      // A later failure replaces an earlier one, so with shares to "seat:" and "seat:a.b" the
      // refusal speaks of seat a.b.
      failure = named.error();
      // names fails only for a seat share, so the prefix is there to cut off.
      failedSeat = s.To.substr(kSeatPrefix.size());
      continue;
    }
    if (*named) return Error();
  }
  // An unread seat might have let the caller in, so this goes before the plain refusals below,
  // which would claim more than is known.
  if (failure) {
    return Error::Wrap(fmt::format("a share names seat {} and the placement seat's holders cannot be read to tell "
                                   "whether this caller holds it",
                                   failedSeat),
                       failure);
  }
  // Nothing here can allow the call. A seat that cannot be read is passed over, and the first
  // share that names the caller supplies the methods told.
  for (const Share& s : g.shares) {
    if (gives(s, method)) continue;
    auto named = names(s, node, module);
    if (named && *named) {
      return Error::New(
          fmt::format("the bucket's shares give this caller {}, not {}", fmt::join(s.Methods, " and "), method));
    }
  }
  return Error::New("it is not the bucket's consumer and no share of the bucket names it for that method");
}

Result<bool> Server::names(const Share& s, std::string_view node, std::string_view module) {
  // The node plays no part, so a module share holds on all nodes. A "to" of "alpha.viewer" matches
  // nobody, as a proven module name has no dot.
  if (s.To == module) return true;
  if (std::string_view(s.To).starts_with(kSeatPrefix)) {
    return Holds(std::string_view(s.To).substr(kSeatPrefix.size()), node, module);
  }
  return false;
}

Result<bool> Server::Holds(std::string_view seat, std::string_view node, std::string_view module) {
  std::lock_guard lock(mu_);
  // Read at 12:00:00, the records serve at 12:00:59 and are read again at 12:01:00. haveSet_
  // forces the first read whatever readAt_ holds.
  if (!haveSet_ || now_() - readAt_ >= kSeatHoldersFresh) {
    auto read = seats_();
    if (!read) return Fail(read.error());
    keys_ = std::move(*read);
    // The clock is asked again once the read is over, so a slow read does not shorten the minute
    // its records are used.
    readAt_ = now_();
    haveSet_ = true;
  }
  auto holders = delivery::HoldersOf(keys_, seat, node);
  if (!holders) return Fail(holders.error());
  // Node and module must both match: a holder of the same module on another node does not count.
  return std::any_of(holders->begin(), holders->end(),
                     [&](const delivery::SeatHolder& h) { return h.Node == node && h.Module == module; });
}

Result<SeatRecords> AskSeats() {
  const stdio::KeptState state{std::string(kSeatHoldersState)};
  auto listed = state.Keys();
  if (!listed) return Fail(listed.error());
  SeatRecords records;
  for (const std::string& key : *listed) {
    auto entry = state.Get(key);
    if (!entry) return Fail(entry.error());
    // Two layers: the outer result says whether the read worked, the inner one whether the key
    // still has a value.
    if (!*entry) continue;  // deleted since the listing
    records[key] = std::move((*entry)->Value);
  }
  return records;
}

// The name is copied because getenv needs a terminating zero, which a string_view does not
// promise. The value is copied because a later change of the environment may overwrite it.
std::optional<std::string> EnvironmentValue(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<std::unique_ptr<Server>> NewServer(const Lookup& lookup) {
  std::string values[3];
  // The order matches the constructor's first three arguments; values[i] belongs to names[i].
  const std::string_view names[3] = {kConfigVariable, kLinksVariable, kReceivesVariable};
  for (int i = 0; i < 3; ++i) {
    auto value = lookup(names[i]);
    // all_of is true for an empty text, which makes it blank too. The test for a missing value
    // must stay first, before value is dereferenced.
    const bool blank = !value || std::all_of(value->begin(), value->end(), [](char c) {
      return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    });
    if (blank) return Fail(Error::New(fmt::format("{} is not given: the manifest names it", names[i])));
    values[i] = std::move(*value);
  }
  return std::make_unique<Server>(
      std::move(values[0]), std::move(values[1]), std::move(values[2]), [] { return SystemNow(); }, AskSeats);
}

stdio::Tool LinkTool(Server& s) {
  auto property = [](const char* type, const char* description) {
    return json::Value{{"type", type}, {"description", description}};
  };
  stdio::Tool tool;
  tool.Name = std::string(kLinkToolName);
  tool.Description = kLinkToolDescription;
  tool.Input = json::Value{
      {"bucket", property("string", "the bucket")},
      {"key", property("string", "the object's key")},
      {"method", property("string", "get to read the object, put to write it")},
      {"seconds", property("integer", "how long the link lives, 1 to 600 (default 300)")},
  };
  tool.ReadsArgumentText = true;
  tool.Run = [&s](const stdio::Call& call) { return s.Issue(call.Caller, argumentsOf(call)); };
  // A call refused for what it carries is answered on the session's reader:
  // that needs no file and no request.
  tool.Quick = [](const stdio::Call& call) -> std::optional<Result<stdio::ToolAnswer>> {
    if (Error refused = callRefusal(call.Caller, argumentsOf(call))) return Result<stdio::ToolAnswer>(Fail(refused));
    // No answer here means the call goes on to Run, where the grant, seats and secret are read.
    return std::nullopt;
  };
  return tool;
}

}  // namespace orvel::bucketlink

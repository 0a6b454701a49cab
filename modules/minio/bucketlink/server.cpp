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

#include "modules/minio/bucketlink/link_key.h"
#include "modules/minio/bucketlink/store_config.h"
#include "sdk/base/instant.h"
#include "sdk/delivery/seat_holders.h"
#include "sdk/gofmt/quote.h"
#include "sdk/gofmt/value.h"
#include "sdk/objectlink/presign.h"
#include "sdk/stdio/state.h"

namespace orvel::bucketlink {

const char kLinkToolDescription[] =
    "A signed link to one object of a bucket, for one method, that lives at most ten minutes: the caller moves the "
    "bytes over HTTP to it and never over the bus. Allowed to the bucket's own consumer and to whoever the "
    "consumer's shares name for the method; the link is signed with a key that reaches that bucket's objects only.";

namespace {

constexpr std::string_view kSeatPrefix = "seat:";

// A string argument; missing or of another type counts as empty.
std::string stringArgument(const json::Value& arguments, const char* key) {
  if (!arguments.is_object()) return "";
  auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// "seconds": 300 when absent, else a JSON number without a fraction that a
// signed 64-bit integer holds, from 1 to kLongestSeconds. Both refusals are
// told here. A number that came as a double holds no exact integer text; at
// -2^63 it may stand for a text beyond the range (-9223372036854775809
// reads as that double), so there it is not taken as whole.
Result<std::int64_t> secondsArgument(const json::Value& arguments) {
  if (!arguments.is_object()) return kDefaultSeconds;
  auto it = arguments.find("seconds");
  if (it == arguments.end()) return kDefaultSeconds;
  const json::Value& v = *it;
  auto notWhole = [&] {
    return Fail(Error::New(fmt::format("link: seconds {} is not a whole number", gofmt::Value(v))));
  };
  std::int64_t seconds = 0;
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return notWhole();
    seconds = static_cast<std::int64_t>(u);
  } else if (v.is_number_integer()) {
    seconds = v.get<std::int64_t>();
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    constexpr double kBound = 9223372036854775808.0;  // 2^63
    if (!std::isfinite(d) || std::trunc(d) != d || d <= -kBound || d >= kBound) return notWhole();
    seconds = static_cast<std::int64_t>(d);
  } else {
    return notWhole();
  }
  if (seconds < 1 || seconds > kLongestSeconds) {
    return Fail(
        Error::New(fmt::format("link: seconds {} is outside 1 to {}: a link lives at most ten minutes (ADR 0468 §3)",
                               seconds, kLongestSeconds)));
  }
  return seconds;
}

struct CallerName {
  std::string node;
  std::string module;
};

// The caller's node and module: "<node>.<module>", both non-empty, the
// module without a further dot; nothing for "unproven" and anything else.
std::optional<CallerName> splitCaller(std::string_view caller) {
  if (caller.empty() || caller == stdio::kUnproven) return std::nullopt;
  const size_t dot = caller.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view node = caller.substr(0, dot), module = caller.substr(dot + 1);
  if (node.empty() || module.empty() || module.find('.') != std::string_view::npos) return std::nullopt;
  return CallerName{std::string(node), std::string(module)};
}

bool gives(const Share& s, std::string_view method) {
  return std::find(s.Methods.begin(), s.Methods.end(), method) != s.Methods.end();
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

Server::Server(std::string configPath, std::string linksDir, std::string receives, Clock now, SeatReader seats)
    : configPath_(std::move(configPath)),
      linksDir_(std::move(linksDir)),
      receives_(std::move(receives)),
      now_(std::move(now)),
      seats_(std::move(seats)) {}

namespace {

// The first refusal of a call that needs nothing but the call: its
// arguments, and a caller the runtime proved as a module.
Error callRefusal(std::string_view caller, const json::Value& arguments) {
  if (stringArgument(arguments, "bucket").empty()) return Error::New("link: bucket is needed");
  if (stringArgument(arguments, "key").empty()) return Error::New("link: key is needed");
  const std::string method = stringArgument(arguments, "method");
  if (method != "get" && method != "put") {
    return Error::New(fmt::format("link: method {} is not get or put", gofmt::Quote(method)));
  }
  if (auto seconds = secondsArgument(arguments); !seconds) return seconds.error();
  if (!splitCaller(caller)) {
    return Error::New(fmt::format(
        "link: the caller is {}: the runtime did not prove who asks, and a link is not given to an unproven caller",
        gofmt::Quote(caller)));
  }
  return Error();
}

}  // namespace

Result<json::Value> Server::Link(std::string_view caller, const json::Value& arguments) {
  if (Error refused = callRefusal(caller, arguments)) return Fail(refused);
  const std::string bucket = stringArgument(arguments, "bucket");
  const std::string key = stringArgument(arguments, "key");
  const std::string method = stringArgument(arguments, "method");
  auto seconds = secondsArgument(arguments);
  if (!seconds) return Fail(seconds.error());
  const std::optional<CallerName> who = splitCaller(caller);  // a module's name: callRefusal checked it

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
  answer["expires-at"] = gofmt::Rfc3339Seconds(at + std::chrono::seconds(*seconds));
  return answer;
}

Error Server::Allowed(std::string_view node, std::string_view module, std::string_view method, const Grant& g) {
  if (module == g.consumerModule && (g.consumerNode.empty() || g.consumerNode == node)) return Error();

  // A share whose seat could not be checked does not end the search: a
  // later share may still let the caller in.
  Error failure;
  std::string failedSeat;
  for (const Share& s : g.shares) {
    if (!gives(s, method)) continue;
    auto named = names(s, node, module);
    if (!named) {
      failure = named.error();
      failedSeat = s.To.substr(kSeatPrefix.size());
      continue;
    }
    if (*named) return Error();
  }
  if (failure) {
    return Error::Wrap(fmt::format("a share names seat {} and the placement seat's holders cannot be read to tell "
                                   "whether this caller holds it",
                                   failedSeat),
                       failure);
  }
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
  if (s.To == module) return true;
  if (std::string_view(s.To).starts_with(kSeatPrefix)) {
    return Holds(std::string_view(s.To).substr(kSeatPrefix.size()), node, module);
  }
  return false;
}

Result<bool> Server::Holds(std::string_view seat, std::string_view node, std::string_view module) {
  std::lock_guard lock(mu_);
  if (!haveSet_ || now_() - readAt_ >= kSeatHoldersFresh) {
    auto read = seats_();
    if (!read) return Fail(read.error());
    keys_ = std::move(*read);
    readAt_ = now_();
    haveSet_ = true;
  }
  auto holders = delivery::HoldersOf(keys_, seat, node);
  if (!holders) return Fail(holders.error());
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
    if (!*entry) continue;  // deleted since the listing
    records[key] = std::move((*entry)->Value);
  }
  return records;
}

std::optional<std::string> EnvironmentValue(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<std::unique_ptr<Server>> NewServer(const Lookup& lookup) {
  std::string values[3];
  const std::string_view names[3] = {kConfigVariable, kLinksVariable, kReceivesVariable};
  for (int i = 0; i < 3; ++i) {
    auto value = lookup(names[i]);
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
  tool.Run = [&s](const stdio::Call& call) { return s.Link(call.Caller, call.Arguments); };
  // A call refused for what it carries is answered on the session's reader:
  // that needs no file and no request.
  tool.Quick = [](const stdio::Call& call) -> std::optional<Result<stdio::ToolAnswer>> {
    if (Error refused = callRefusal(call.Caller, call.Arguments)) return Result<stdio::ToolAnswer>(Fail(refused));
    return std::nullopt;
  };
  return tool;
}

}  // namespace orvel::bucketlink

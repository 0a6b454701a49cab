// The module's side of "orvel/subscribe", "orvel/ask" and
// "orvel/seat.publish", and topic matching.
#include "sdk/stdio/bus.h"

#include <vector>

#include "sdk/calladdress/calladdress.h"
#include "sdk/stdio/internal/session.h"
#include "sdk/wire/bus.h"
#include "sdk/wire/methods.h"

namespace orvel::stdio {

namespace {

std::vector<std::string_view> Tokens(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

bool MatchFrom(const std::vector<std::string_view>& p, size_t pi, const std::vector<std::string_view>& k, size_t ki) {
  for (;;) {
    if (pi == p.size()) return ki == k.size();
    if (p[pi] == "#" || p[pi] == "**") {
      for (size_t from = ki; from <= k.size(); ++from) {
        if (MatchFrom(p, pi + 1, k, from)) return true;
      }
      return false;
    }
    if (ki == k.size()) return false;
    if (p[pi] != "*" && p[pi] != k[ki]) return false;
    ++pi;
    ++ki;
  }
}

}  // namespace

bool TopicMatches(std::string_view pattern, std::string_view key) {
  return MatchFrom(Tokens(pattern), 0, Tokens(key), 0);
}

Error Subscribe(const std::string& pattern, EventHandler handle) {
  auto session = live();
  if (!session) return session.error();
  std::int64_t n = (*session)->addListener(pattern, std::move(handle));
  auto out = (*session)->ask(wire::kSubscribe, wire::EncodeSubscription({pattern}), kSubscribeTimeout);
  if (!out) {
    if (out.error().As<Refused>() != nullptr) (*session)->removeListener(n);
    return out.error();
  }
  return Error();
}

Result<json::Raw> Ask(std::string_view key, std::string_view body) {
  if (Error err = calladdress::CheckOwn(key)) return Fail(err);
  auto session = live();
  if (!session) return Fail(session.error());
  return (*session)->ask(wire::kAsk, wire::EncodeAsk({std::string(body), std::string(key)}), kAskTimeout);
}

Error SeatPublish(std::string_view subject, std::string_view body, std::string_view id) {
  auto session = live();
  if (!session) return session.error();
  auto out = (*session)->ask(
      wire::kSeatPublish,
      wire::EncodeSeatPublication({std::string(body), std::string(id), std::string(subject)}), kPublishTimeout);
  return out ? Error() : out.error();
}

}  // namespace orvel::stdio

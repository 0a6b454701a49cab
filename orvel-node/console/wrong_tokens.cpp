/*
 * Keeps a count and a growing wait for each peer that sends wrong tokens. A caller asks for the
 * wait first, looks at the token only when it is zero, then reports the result. Old entries are
 * dropped during those calls, without a timer.
 */
#include "orvel-node/console/wrong_tokens.h"

#include <algorithm>

#include <fmt/format.h>

#include "sdk/gofmt/duration.h"

namespace orvel::console {

WrongTokens::WrongTokens(Options options) : options_(std::move(options)) {}

std::chrono::steady_clock::time_point WrongTokens::now() const {
  return options_.now ? options_.now() : std::chrono::steady_clock::now();
}

void WrongTokens::forgetOld(std::chrono::steady_clock::time_point at) {
  for (auto it = peers_.begin(); it != peers_.end();) {
    // Both must hold, so a wait longer than `forget` is still served out.
    if (at - it->second.last >= options_.forget && at >= it->second.until) {
      it = peers_.erase(it);
    } else {
      ++it;
    }
  }
}

std::chrono::milliseconds WrongTokens::WaitFor(const std::string& peer) {
  auto at = now();
  std::lock_guard lock(mu_);
  forgetOld(at);
  auto it = peers_.find(peer);
  if (it == peers_.end() || at >= it->second.until) return std::chrono::milliseconds(0);
  // Rounded up, since 0.4 ms left would otherwise become zero, which means the peer may try now.
  return std::chrono::ceil<std::chrono::milliseconds>(it->second.until - at);
}

void WrongTokens::Wrong(const std::string& peer) {
  auto at = now();
  std::string line;
  {
    std::lock_guard lock(mu_);
    forgetOld(at);
    Peer& p = peers_[peer];
    ++p.wrong;
    p.last = at;
    if (p.wrong > options_.free) {
      // With the defaults the fourth wrong try brings 100 ms, the fifth 200 ms, and the thirteenth
      // 30 s, where twice 25.6 s is capped.
      p.delay = p.delay.count() == 0 ? options_.first : std::min(p.delay * 2, options_.most);
      p.until = at + p.delay;
      if (!p.told) {
        p.told = true;
        line = fmt::format("{} wrong tokens from {} at {}: each further try waits, from {} up to {}", p.wrong, peer,
                           options_.where,
                           gofmt::Duration(options_.first), gofmt::Duration(options_.most));
      }
    }
  }
  // Called after the lock is released, so a log function that calls back into this object cannot
  // deadlock.
  if (!line.empty() && options_.log) options_.log(line);
}

void WrongTokens::Right(const std::string& peer) {
  std::lock_guard lock(mu_);
  peers_.erase(peer);
}

}  // namespace orvel::console

// WrongTokens: a delay that grows with the wrong tokens one peer sends, so
// that guessing the console's token from one address is slowed to a few
// tries a second at most. The first `free` wrong tries of a peer cost
// nothing; after them each wrong try makes the peer wait `first`, doubling
// up to `most`, before its next token is looked at at all (the console
// answers 429 without comparing it). A right token, or `forget` without a
// wrong one, ends the peer's count. Each burst of wrong tries (from the
// first delay until the count ends) is logged once, with the peer.
//
// The clock is passed in, so tests move it by hand.
//
// Thread safety: every call may come from any thread; one lock.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace orvel::console {

class WrongTokens {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  struct Options {
    int free = 3;
    std::chrono::milliseconds first{100};
    std::chrono::milliseconds most{30000};
    std::chrono::milliseconds forget{60000};
    Clock now;                                  // the steady clock when empty
    std::function<void(std::string_view)> log;  // none: nothing logged
    std::string where = "the console";          // what the tokens are for, in the line
  };
  explicit WrongTokens(Options options);

  // How long `peer` must still wait before a token of its counts; zero
  // when it may try now.
  std::chrono::milliseconds WaitFor(const std::string& peer);
  // A token of `peer` was looked at and found wrong, or right.
  void Wrong(const std::string& peer);
  void Right(const std::string& peer);

 private:
  struct Peer {
    int wrong = 0;
    std::chrono::milliseconds delay{0};
    std::chrono::steady_clock::time_point until{};
    std::chrono::steady_clock::time_point last{};
    bool told = false;
  };
  std::chrono::steady_clock::time_point now() const;
  void forgetOld(std::chrono::steady_clock::time_point at);

  Options options_;
  std::mutex mu_;
  std::map<std::string, Peer> peers_;
};

}  // namespace orvel::console

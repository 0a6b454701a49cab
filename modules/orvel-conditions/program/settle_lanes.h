// SettleLanes: runs the work of many condition keys at once, at most a
// fixed number at a time, and the work of one key one piece after another
// in the order it was handed in. A storm of findings of different problems
// then costs the engine's round trips side by side instead of end to end,
// while the changes of one key still reach the keeper in the order their
// watch gave them: two pieces of one key never overlap and never swap.
//
// Keys are taken up in the order they became ready (work handed in, none of
// theirs running), so no key waits behind a busy one.
//
// Submit waits while kMostQueued pieces wait for a thread, so a watch
// handing in faster than the keys settle is held at its own queue (which
// keeps one change a key when far behind) and the lanes' memory stays
// bounded.
//
// Thread safety: Submit may be called from any thread but the lanes' own.
// Work runs on the lanes' own threads and must not wait for later work of
// its own key. Destruction runs everything handed in, then joins the
// threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvel::conditions {

// The most keys a keeper may be set to work on at once, and how many it
// works on unless set: enough to cover a replicated engine's round trip
// (about 1 ms) with settles of a few hundred microseconds of work each.
inline constexpr int kMostSettlesInFlight = 1024;
inline constexpr int kDefaultSettlesInFlight = 32;

class SettleLanes {
 public:
  // `inFlight` threads, at least 1.
  explicit SettleLanes(int inFlight);
  ~SettleLanes();
  SettleLanes(const SettleLanes&) = delete;
  SettleLanes& operator=(const SettleLanes&) = delete;

  void Submit(std::string_view key, std::function<void()> work);

  // The pieces that may wait for a thread before Submit waits.
  static constexpr std::size_t kMostQueued = 4096;

 private:
  struct Lane {
    std::deque<std::function<void()>> queued;
    bool running = false;
  };
  void serve();

  std::mutex mu_;
  std::condition_variable ready_;
  std::condition_variable room_;  // raised as a queued piece is taken
  std::size_t queued_ = 0;        // pieces handed in and not yet taken
  std::map<std::string, Lane, std::less<>> lanes_;  // keys with work queued or running
  std::deque<std::string> readyKeys_;               // work queued, none running
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The number of keys settled at once that ORVEL_CONDITIONS_SETTLES_IN_FLIGHT
// sets: a whole number from 1 to kMostSettlesInFlight, or 0, which leaves
// each watch settling its changes one at a time; unset (or not such a
// number), kDefaultSettlesInFlight.
int SettlesInFlight(const char* setting);

}  // namespace orvel::conditions

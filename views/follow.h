// Follower: the follower of one state another module owns. It asks the
// owner for the whole picture page by page until answered, applies the
// owner's view events in revision order, tells when its picture has fallen
// behind, and raises (then clears) the unanswered condition when the owner
// stays silent past a bound. It does no input or output of its own: asking,
// raising, clearing, hearing changes, the clock and the pause are functions
// it is given.
//
// Thread safety: the configuration fields are set once, before the first
// call of any member, and not changed afterwards. After that every member
// may be called from any thread at once; one lock guards the picture and the
// standing, and it is never held while Ask, Raise, Clear, Changed or Logf
// run, so those may call back into the follower. At most one ask loop runs
// at a time: a second request returns at once and relies on the running one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "sdk/base/error.h"
#include "sdk/json/raw.h"
#include "sdk/stdio/signal.h"
#include "views/context.h"
#include "views/views.h"

namespace orvel::views {

// The first pause after a failed ask when Wait is zero, and the longest pause.
inline constexpr Duration kFirstPause = std::chrono::seconds(5);
inline constexpr Duration kLongestPause = std::chrono::seconds(60);

class Follower {
 public:
  using AskFunc = std::function<Result<Answer>(const Context& ctx, const std::string& after)>;
  using StatusFunc = std::function<void(const views::Status&)>;
  using ChangedFunc = std::function<void(const std::string& key, const json::Raw& value, bool deleted)>;
  using LogFunc = std::function<void(std::string_view line)>;
  using NowFunc = std::function<Instant()>;
  using PauseFunc = std::function<Error(const Context& ctx, Duration d)>;

  // Set by whoever makes the follower; not changed afterwards.
  std::string Owner;  // the owning module
  std::string Tool;   // the owner's tool, "<module>.<tool>"
  std::string State;  // the state's name
  AskFunc Ask;        // one page; an empty cursor asks for the first
  StatusFunc Raise;   // the unanswered condition is raised; may be empty
  StatusFunc Clear;   // a raised condition was answered; may be empty
  ChangedFunc Changed;  // every change of the picture; may be empty
  LogFunc Logf;       // diagnostic lines, already formatted; may be empty
  NowFunc Now;        // the clock; the system clock when empty
  // Waits `d` or until the context ends; Context::Sleep when empty. Tests
  // put a pause of their own here to step through the schedule at once.
  PauseFunc Pause;
  Duration Bound{};   // views::kBound when zero
  Duration Wait{};    // kFirstPause when zero

  Follower() = default;
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;

  // A copy of the standing, with Keys the number of keys in the picture.
  views::Status Status();
  // Raised when the first full answer has been taken in; never lowered.
  const stdio::Signal& Ready();
  // A copy of the picture.
  std::map<std::string, json::Raw> Values();
  // Whether an ask loop runs now (for tests and diagnostics: the answer may
  // be stale as soon as it is given).
  bool Asking();

  // The ask loop with the reason "start", not by hand. Returns once answered
  // (success) or when the context has ended (its error); at once, with
  // success, when another ask loop runs.
  Error Start(const Context& ctx);
  // The ask loop with the reason "by hand: " + why, counted as by hand;
  // returns as Start does.
  Error Again(const Context& ctx, std::string_view why);

  // Applies one event. Answers {true, why} when the picture has fallen
  // behind (the state was made again, changes were missed, or the change
  // was too large to carry): the picture is then unchanged and asking again
  // is the caller's part. Stale events and events before the first answer
  // are passed over with {false, ""}.
  std::pair<bool, std::string> Apply(const Event& event);

 private:
  Error askUntil(const Context& ctx, std::string why, bool byHand);
  Error askOnce(const Context& ctx);
  // Makes the standing on first use; `mu_` is held.
  void init();
  Instant now();
  template <class... Args>
  void logLine(fmt::format_string<Args...> format, Args&&... args) {
    if (Logf) Logf(fmt::format(format, std::forward<Args>(args)...));
  }
  // The standing with Keys counted; `mu_` is held.
  views::Status snapshot() const;

  std::mutex mu_;  // guards everything below
  bool inited_ = false;
  std::map<std::string, json::Raw> values_;
  views::Status st_;
  bool asking_ = false;
  bool answered_ = false;  // mirrors ready_, read under mu_
  std::vector<Event> during_;
  stdio::Signal ready_;
};

}  // namespace orvel::views

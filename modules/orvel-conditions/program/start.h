// The start of orvel-conditions: the keeper and the first-view reader with
// their links to the runtime, and, once the session is served, the holds
// restored, carried conditions ended, one watch per input and the retries
// of what refused writes left owed.
//
// NewKeeper, NewViews and Tools are called once on the main thread before
// serving; Keep runs on one background task; each watch retries on a task
// of its own until it is set up; the owed writes are retried on one more
// task, for the life of the process.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "modules/orvel-conditions/keeper/keeper.h"
#include "sdk/stdio/session.h"
#include "views/reader.h"

namespace orvel::conditions {

// The observers whose findings the keeper reads, in order.
extern const std::vector<std::string> kObservers;

// The seat subject of an event: "orvel.seat.orvel-conditions.event." + name.
std::string SeatSubject(std::string_view eventName);

// Publishes an event on the keeper's seat.
Error SayOnSeat(const health::Event& event);

// Writes one diagnostic line and a line end to standard error.
void LogLine(std::string_view line);

// The keeper with the runtime store, the seat, the system clock and LogLine.
std::shared_ptr<Keeper> NewKeeper();

// The first-view reader of the assigner's wants, placement and findings,
// whose own findings go to the keeper as the observer "orvel-conditions".
std::shared_ptr<views::Reader> NewViews(const std::shared_ptr<Keeper>& keeper);

// How the watches wait between tries; tests make it instant.
struct WatchPacing {
  std::function<void(std::chrono::nanoseconds)> sleep;  // empty: really sleep
  std::chrono::nanoseconds first = std::chrono::seconds(5);
  std::chrono::nanoseconds most = std::chrono::minutes(5);
};

// One handler of a watched state's changes.
using InputHandler = std::function<Error(const stdio::StateChange& change)>;

// Starts one watch task for `state` and returns at once. `observer` labels
// an observer's watch, whose failures make it blind.
// `ready`, when set, runs once the watch is set up (its current entries
// handed over).
void StartWatch(const std::shared_ptr<Keeper>& keeper, const std::shared_ptr<views::Reader>& reader,
                const std::string& state, const std::string& observer, InputHandler handler, const WatchPacing& pacing,
                std::function<void()> ready = nullptr);

// Restores the holds, ends carried conditions, starts the watches and the
// task that retries owed writes (Keeper::RetryDue).
void Keep(const std::shared_ptr<Keeper>& keeper, const std::shared_ptr<views::Reader>& reader,
          const WatchPacing& pacing = {});

// The keeper's six tools and the reader's two first-view tools.
std::vector<stdio::Tool> AllTools(const std::shared_ptr<Keeper>& keeper, const std::shared_ptr<views::Reader>& reader);

}  // namespace orvel::conditions

// Start-up of orvel-conditions and its input watches.
#include "modules/orvel-conditions/program/start.h"

#include <cstdlib>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "modules/orvel-conditions/program/runtime_store.h"
#include "modules/orvel-conditions/program/settle_lanes.h"
#include "modules/orvel-conditions/tools/tools.h"
#include "sdk/base/write_all.h"
#include "sdk/gofmt/gofmt.h"
#include "sdk/health/json_form.h"
#include "sdk/stdio/bus.h"
#include "sdk/stdio/state.h"

namespace orvel::conditions {

// Keep starts one findings watch for each name here, on the state "<name>.findings", and labels
// the blindness of that watch with the same name. A name added here is watched without any other
// change in Keep.
const std::vector<std::string> kObservers = {"orvel-delivery-watchman", "orvel-self-check",  "orvel-healers",
                                             "orvel-delivery-assigner", "orvel-provisioner", "messenger",
                                             "artifact-store-tools",    "orvel-config"};

namespace {

constexpr char kModule[] = "orvel-conditions";

// The reader's own findings are the keeper's, under the observer
// "orvel-conditions".
class OwnFindings : public views::FindingsSink {
 public:
  // The sink holds the keeper weakly, so the reader that owns the sink does not keep the keeper
  // alive. Once the keeper is gone, Put and Delete do nothing and report success.
  explicit OwnFindings(std::weak_ptr<Keeper> keeper) : keeper_(std::move(keeper)) {}
  Error Put(const std::string& key, const std::string& value) override {
    auto k = keeper_.lock();
    return k ? k->OnFinding(kModule, key, value, false) : Error();
  }
  Error Delete(const std::string& key) override {
    auto k = keeper_.lock();
    return k ? k->OnFinding(kModule, key, "", true) : Error();
  }

 private:
  std::weak_ptr<Keeper> keeper_;
};

// A handler that writes the keeper's failure as a line and always reports
// success, so the watch goes on.
stdio::ChangeHandler Logged(InputHandler handler) {
  // The inner failure is logged here because the watch only ever sees the empty Error returned
  // below.
  return [handler = std::move(handler)](const stdio::StateChange& change) {
    if (Error err = handler(change)) LogLine(err.text());
    return Error();
  };
}

// Anything but a put counts as gone, so an "expire" removes an entry just as a "delete" does.
bool Gone(const stdio::StateChange& c) { return c.Op != "put"; }

}  // namespace

std::string SeatSubject(std::string_view eventName) {
  return std::string("orvel.seat.orvel-conditions.event.") + std::string(eventName);
}

Error SayOnSeat(const health::Event& event) {
  return stdio::SeatPublish(SeatSubject(event.Name), health::EncodeEvent(event), "");
}

void LogLine(std::string_view line) {
  std::string out(line);
  out += '\n';
  (void)WriteAll(2, out);
}

std::shared_ptr<Keeper> NewKeeper() {
  // Now is not set here; the tools read the system clock through NowOf when it is empty.
  auto keeper = std::make_shared<Keeper>();
  keeper->Store = std::make_shared<RuntimeStore>();
  keeper->Say = SayOnSeat;
  keeper->Logf = LogLine;
  return keeper;
}

std::shared_ptr<views::Reader> NewViews(const std::shared_ptr<Keeper>& keeper) {
  auto reader = views::Reader::Make();
  reader->Module = kModule;
  reader->Logf = [](std::string_view line) { LogLine(line); };
  reader->Findings = std::make_shared<OwnFindings>(keeper);
  // Keep watches these three under the joined names, such as "orvel-delivery-assigner.wants".
  // StartWatch asks the reader first, so a state left out of this list would be watched as a plain
  // kept state instead.
  for (const char* state : {"wants", "placement", "findings"}) {
    reader->Follow("orvel-delivery-assigner", state, std::string("orvel-delivery-assigner.assigner_read_") + state);
  }
  return reader;
}

void StartWatch(const std::shared_ptr<Keeper>& keeper, const std::shared_ptr<views::Reader>& reader,
                const std::string& state, const std::string& observer, InputHandler handler, const WatchPacing& pacing,
                std::function<void()> ready) {
  // The task is detached and outlives this call, so it owns copies of everything it uses. It ends
  // only when a watch has been set up; until then it tries again without limit.
  std::thread([keeper, reader, state, observer, handler = std::move(handler), pacing, ready = std::move(ready)] {
    auto wait = pacing.first;
    for (;;) {
      Error err;
      if (reader && reader->Follows(state)) {
        err = reader->Watch(state, [handler](const std::string& key, const json::Raw& value, bool deleted) {
          // The reader hands over key, value and a deleted flag, so a StateChange is rebuilt here
          // and one handler serves both ways of watching. An expiry cannot be told from a delete
          // on this path.
          stdio::StateChange change;
          change.Key = key;
          change.Op = deleted ? "delete" : "put";
          change.Value = value;
          if (Error e = handler(change)) LogLine(e.text());
        });
      } else {
        err = stdio::KeptState(state).Watch("", Logged(handler));
      }
      if (!err) {
        // An empty reason lifts the blindness that earlier failed tries set. The lift comes before
        // ready, so ready already finds the observer readable.
        if (!observer.empty()) keeper->Blind(observer, "");
        if (ready) ready();
        return;
      }
      // Blindness is recorded before the wait, so the observer shows as blind during the whole
      // pause.
      if (!observer.empty()) keeper->Blind(observer, err.text());
      LogLine(fmt::format("{} cannot be watched ({}); watched again in {}", state, err.text(), gofmt::Duration(wait)));
      if (pacing.sleep) {
        pacing.sleep(wait);
      } else {
        std::this_thread::sleep_for(wait);
      }
      // The wait doubles up to the cap: with the defaults 5, 10, 20, 40, 80 and 160 seconds, then
      // 300 instead of 320 from there on.
      wait = std::min(wait * 2, pacing.most);
    }
  }).detach();
}

void Keep(const std::shared_ptr<Keeper>& keeper, const std::shared_ptr<views::Reader>& reader,
          const WatchPacing& pacing) {
  if (auto keys = keeper->Store->Keys(kHeldState)) {
    for (const std::string& key : *keys) {
      auto entry = keeper->Store->Get(kHeldState, key);
      if (entry && entry->has_value()) keeper->RestoreHeld(key, (*entry)->Value);
    }
  }
  Counted ended = keeper->EndCarried();
  if (ended.count > 0 || ended.err) {
    LogLine(fmt::format("cleared {} condition(s) of kinds that ended with the controller: {}", ended.count,
                        ended.err ? ended.err.text() : "<nil>"));
  }
  // What refused writes leave owed is tried again on a task of its own.
  std::thread([keeper] {
    for (;;) {
      keeper->AwaitRetry(std::chrono::minutes(1));
      keeper->RetryDue();
    }
  }).detach();
  Keeper* k = keeper.get();
  // Holds restored above stand until the wants are read.
  StartWatch(
      keeper, reader, "orvel-delivery-assigner.wants", "",
      [k](const stdio::StateChange& c) { return k->OnWant(c.Key, c.Value, Gone(c)); }, pacing,
      [k] {
        if (Error err = k->WantsRead()) LogLine(err.text());
      });
  StartWatch(
      keeper, reader, "node-engine.have", "",
      [k](const stdio::StateChange& c) { return k->OnHave(c.Key, c.Value, Gone(c)); }, pacing);
  StartWatch(
      keeper, reader, "orvel-healers.attempts", "orvel-healers attempts",
      [k](const stdio::StateChange& c) { return k->OnAttempt(c.Key, c.Value, Gone(c)); }, pacing);
  // Findings of different keys are taken and settled side by side (32 at
  // once, or as ORVEL_CONDITIONS_SETTLES_IN_FLIGHT sets), those of one key
  // in the order their watches gave them; set to 0, each watch settles its
  // changes one at a time. A keeper killed mid-storm then takes with it at
  // most the seat event of each settle it had in flight that kept its
  // transition in history but had not said it yet; history loses nothing
  // (the shared record's owed events are completed by the other keeper).
  std::shared_ptr<SettleLanes> lanes;
  if (int n = SettlesInFlight(std::getenv("ORVEL_CONDITIONS_SETTLES_IN_FLIGHT")); n > 0) {
    lanes = std::make_shared<SettleLanes>(n);
  }
  for (const std::string& observer : kObservers) {
    // The change's revision goes with it: a keeper behind what the key's
    // shared record has seen writes nothing from it.
    InputHandler handler = [k, observer](const stdio::StateChange& c) {
      return k->OnFinding(observer, c.Key, c.Value, Gone(c), static_cast<std::int64_t>(c.Revision));
    };
    if (lanes) {
      handler = [keeper, lanes, observer](const stdio::StateChange& c) {
        lanes->Submit(c.Key, [keeper, observer, key = c.Key, value = c.Value, gone = Gone(c),
                              revision = static_cast<std::int64_t>(c.Revision)] {
          if (Error err = keeper->OnFinding(observer, key, value, gone, revision)) LogLine(err.text());
        });
        return Error();
      };
    }
    StartWatch(keeper, reader, observer + ".findings", observer, std::move(handler), pacing);
  }
  StartWatch(
      keeper, reader, std::string(kBoundsState), "",
      [k](const stdio::StateChange& c) { return c.Op == "expire" ? k->BoundPassed(c.Key) : Error(); }, pacing);
  StartWatch(
      keeper, reader, "orvel-delivery-assigner.placement", "",
      [k](const stdio::StateChange& c) {
        k->OnPlacement(c.Key, c.Value, Gone(c));
        return Error();
      },
      pacing);
}

std::vector<stdio::Tool> AllTools(const std::shared_ptr<Keeper>& keeper, const std::shared_ptr<views::Reader>& reader) {
  std::vector<stdio::Tool> tools = Tools(*keeper);
  for (auto& t : reader->Tools("orvel_conditions")) tools.push_back(std::move(t));
  return tools;
}

}  // namespace orvel::conditions

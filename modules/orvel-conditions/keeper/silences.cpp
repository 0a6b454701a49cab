// Silences: an operator stops one open condition's messages for a while.
// The silence is written straight into the stored condition by
// compare-and-set; it ends by itself at the first settle at or after its
// until.
#include <fmt/format.h>

#include "modules/orvel-conditions/keeper/keeper.h"
#include "sdk/base/runes.h"
#include "sdk/gofmt/gofmt.h"
#include "sdk/health/condition.h"
#include "sdk/health/json_form.h"
#include "sdk/json/raw.h"

namespace orvel::conditions {

// Checks the reason and the span, then reads the stored condition, sets its silence and writes it
// back only if the revision it read is still current. A lost write starts over from a fresh read,
// up to kConditionWrites tries. The event is told only after the write has succeeded, and the
// condition is returned as written.
Result<health::Condition> Keeper::Silence(std::string_view key, Nanos span, std::string_view by, std::string_view why) {
  if (orvel::IsBlank(why)) return Fail(Error::New("a silence says why"));
  if (span <= Nanos::zero() || span > health::kMaxSilence) {
    return Fail(Error::New(fmt::format("a silence lasts more than nothing and at most {}, not {}",
                                       gofmt::Duration(health::kMaxSilence), gofmt::Duration(span))));
  }
  for (int i = 0; i < kConditionWrites; ++i) {
    auto got = Store->Get(kConditionsState, key);
    if (!got) return Fail(got.error());
    // A null is left by a clear whose delete is still to come, so it counts as not open, like an
    // absent key.
    if (!got->has_value() || json::TrimBlanks((*got)->Value) == "null") {
      return Fail(Error::New(fmt::format("no condition {} is open", key)));
    }
    auto condition = health::DecodeCondition((*got)->Value);
    if (!condition) return Fail(condition.error());

    // Read again on each try, so the silence gets its full span from the try that succeeds.
    const Instant now = clock();
    condition->Silenced = health::Silence{now + span, std::string(by), std::string(why), now};
    auto written = Store->Update(kConditionsState, key, stdio::JsonText{health::EncodeCondition(*condition)},
                                 (*got)->Revision);
    if (!written) {
      // Only a lost race is worth another try; other errors go back unchanged.
      if (is(written.error(), ErrChanged)) continue;
      return Fail(written.error());
    }

    health::Event event;
    event.Condition = *condition;
    event.Name = std::string(health::EventFor(health::kChangeSilenced));
    event.Change = std::string(health::kChangeSilenced);
    event.At = now;
    event.Why = fmt::format("{} ({})", why, by);
    event.Show = health::ShowKeeper(key);
    tell(std::move(event));
    return std::move(*condition);
  }
  return Fail(Error::New(fmt::format("the condition {} kept moving under the silence", key)));
}

}  // namespace orvel::conditions

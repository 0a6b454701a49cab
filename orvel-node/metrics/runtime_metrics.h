// RuntimeMetrics: what the runtime counts for an operator's scrape: the
// requests it sent its modules and their answers, the modules' requests
// and its refusals, kept-state requests by operation and outcome with
// their latency, module starts, seat publications, asks and the keeper's
// transitions. Gauges (what stands now) are read from the parts at the
// scrape instead (Runtime::WriteMetrics).
//
// Label values come from a bounded set each: methods, operations and
// change words the runtime knows, module names as attached; anything else
// (a module may send any method) counts under "other", so the families
// stay as small as the runtime's vocabulary however long it runs.
//
// Thread safety: every operation may be called from any thread; one lock,
// held only to add to a count or to copy them out.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "orvel-node/metrics/exposition.h"

namespace orvel::node::metrics {

class RuntimeMetrics {
 public:
  // The upper bounds of the kept-state latency buckets, in seconds.
  static constexpr std::array<double, 14> kLatencyBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                            0.1,    0.25,  0.5,    1,     2.5,  5,     10};
  // The most distinct label values one family takes before "other".
  static constexpr std::size_t kMostValues = 64;

  // A request of the runtime's own to a module: sent; answered (with an
  // error or not); given up (its wait passed, or the module ended).
  void Sent(std::string_view method);
  void Answered(std::string_view method, bool failed);
  void GivenUp(std::string_view method);
  // A module's request to the runtime, and the runtime's refusal of one.
  void Requested(std::string_view method);
  void Refused(std::string_view method);
  // One kept-state request served: its operation ("get", ..., "watch"),
  // outcome ("ok", "changed", "failed") and how long it took.
  void StateServed(std::string_view op, std::string_view outcome, std::chrono::nanoseconds took);
  // A module attached (a second start of one name counts as a restart).
  void Attached(std::string_view module);
  void Published(std::string_view module);
  void Asked(bool failed);
  // One transition the keeper told on its seat, by its change word.
  void Transition(std::string_view change);

  // The counted families.
  void Write(Exposition& out);

 private:
  using Key = std::vector<std::string>;
  struct Latency {
    std::array<std::uint64_t, kLatencyBounds.size()> within{};  // not cumulative
    double sum = 0;
    std::uint64_t count = 0;
  };
  // Adds one under `key` of `family`, the key's values bounded.
  void add(std::map<Key, std::uint64_t>& family, Key key);

  std::mutex mu_;
  std::map<Key, std::uint64_t> sent_, answered_, givenUp_, requested_, refused_, state_, starts_, published_, asked_,
      transitions_;
  std::map<std::string, Latency> latency_;
};

// Whether `method` is one the runtime sends or serves; others are "other".
std::string_view KnownMethod(std::string_view method);

}  // namespace orvel::node::metrics

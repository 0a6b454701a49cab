// The runtime's counts, and their families.
#include "orvel-node/metrics/runtime_metrics.h"

#include <algorithm>

#include "sdk/wire/methods.h"

namespace orvel::node::metrics {

namespace {

// Counts events in maps keyed by label values and writes them out as counter and histogram
// families. The counting methods take mu_, build a Key from their arguments and hand it to add,
// which raises one count; StateServed also files the duration in a latency bucket. Keys are not
// removed again, so KnownMethod, Word and the limit in add keep the label sets small. Write copies
// the maps under the lock and formats the copies after releasing it.
constexpr std::string_view kOther = "other";

// A method missing here is counted as "other". The size must grow with the list: one entry too
// many does not compile, while one too few leaves an empty view that matches an empty method name.
constexpr std::array<std::string_view, 16> kMethods = {
    wire::kInitialize,  wire::kToolsList,   wire::kToolsCall,   wire::kStateChange, wire::kEvent,
    wire::kPing,        wire::kStateGet,    wire::kStateKeys,   wire::kStateCreate, wire::kStateUpdate,
    wire::kStateDelete, wire::kStateWatch,  wire::kSubscribe,   wire::kAsk,         wire::kSeatPublish,
    wire::kInitialized,
};

// A label value of the runtime's own vocabulary: a word of lower-case
// letters, digits and "-", at most 64 bytes.
bool Word(std::string_view v) {
  if (v.empty() || v.size() > 64) return false;
  return std::all_of(v.begin(), v.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

}  // namespace

// Returns the table's own entry, so the result does not depend on the caller's buffer. The 16
// methods and "other" make 17 values, or 34 keys with the two kinds of answer, so the method
// families stay below the limit in add.
std::string_view KnownMethod(std::string_view method) {
  for (std::string_view m : kMethods) {
    if (m == method) return m;
  }
  return kOther;
}

// The caller holds mu_. The key comes by value because it may be rewritten here and is then moved
// into the map.
void RuntimeMetrics::add(std::map<Key, std::uint64_t>& family, Key key) {
  auto it = family.find(key);
  // Only a new key meets the limit; a known one goes on counting in a full family. With 64 keys
  // present, a new {"get", "ok"} becomes {"other", "other"}, which may itself be new, so a family
  // can reach 65 entries but no more.
  if (it == family.end() && family.size() >= kMostValues) {
    for (auto& v : key) v = kOther;
    it = family.find(key);
  }
  if (it == family.end()) it = family.emplace(std::move(key), 0).first;
  ++it->second;
}

void RuntimeMetrics::Sent(std::string_view method) {
  std::lock_guard lock(mu_);
  add(sent_, {std::string(KnownMethod(method))});
}

void RuntimeMetrics::Answered(std::string_view method, bool failed) {
  std::lock_guard lock(mu_);
  add(answered_, {std::string(KnownMethod(method)), failed ? "error" : "result"});
}

void RuntimeMetrics::GivenUp(std::string_view method) {
  std::lock_guard lock(mu_);
  add(givenUp_, {std::string(KnownMethod(method))});
}

void RuntimeMetrics::Requested(std::string_view method) {
  std::lock_guard lock(mu_);
  add(requested_, {std::string(KnownMethod(method))});
}

void RuntimeMetrics::Refused(std::string_view method) {
  std::lock_guard lock(mu_);
  add(refused_, {std::string(KnownMethod(method))});
}

void RuntimeMetrics::StateServed(std::string_view op, std::string_view outcome, std::chrono::nanoseconds took) {
  const std::string o = Word(op) ? std::string(op) : std::string(kOther);
  const double seconds = std::chrono::duration<double>(took).count();
  std::lock_guard lock(mu_);
  add(state_, {o, std::string(outcome)});
  // Checked first because operator[] below would add an entry. An operation new to a full map is
  // still counted in state_ but gets no latency.
  if (!latency_.contains(o) && latency_.size() >= kMostValues) return;
  Latency& l = latency_[o];
  for (std::size_t i = 0; i < kLatencyBounds.size(); ++i) {
    // Bounds are inclusive and only the first that fits is raised: 2 ms lands in the 0.0025 bucket
    // alone. A time over 10 s raises none and shows in sum and count only.
    if (seconds <= kLatencyBounds[i]) {
      ++l.within[i];
      break;
    }
  }
  l.sum += seconds;
  ++l.count;
}

void RuntimeMetrics::Attached(std::string_view module) {
  std::lock_guard lock(mu_);
  add(starts_, {std::string(module)});
}

void RuntimeMetrics::Published(std::string_view module) {
  std::lock_guard lock(mu_);
  add(published_, {std::string(module)});
}

void RuntimeMetrics::Asked(bool failed) {
  std::lock_guard lock(mu_);
  add(asked_, {failed ? "failed" : "answered"});
}

void RuntimeMetrics::Transition(std::string_view change) {
  std::lock_guard lock(mu_);
  add(transitions_, {Word(change) ? std::string(change) : std::string(kOther)});
}

void RuntimeMetrics::Write(Exposition& out) {
  std::map<Key, std::uint64_t> sent, answered, givenUp, requested, refused, state, starts, published, asked;
  std::map<Key, std::uint64_t> transitions;
  std::map<std::string, Latency> latency;
  {
    std::lock_guard lock(mu_);
    sent = sent_;
    answered = answered_;
    givenUp = givenUp_;
    requested = requested_;
    refused = refused_;
    state = state_;
    starts = starts_;
    published = published_;
    asked = asked_;
    transitions = transitions_;
    latency = latency_;
  }
  // Labels pair with key parts by position, so each list below must follow the order in which the
  // counting method built its key.
  auto family = [&out](std::string_view name, std::string_view help, const std::vector<std::string>& labels,
                       const std::map<Key, std::uint64_t>& counts) {
    out.Family(name, Exposition::Type::Counter, help);
    for (const auto& [key, n] : counts) {
      Exposition::Labels l;
      for (std::size_t i = 0; i < labels.size() && i < key.size(); ++i) l.emplace_back(labels[i], key[i]);
      out.Sample(l, static_cast<double>(n));
    }
  };
  family("orvel_node_requests_sent_total", "Requests the runtime sent its modules, by method.", {"method"}, sent);
  family("orvel_node_requests_answered_total", "Answers of the modules to the runtime's requests, by method and kind.",
         {"method", "answer"}, answered);
  family("orvel_node_requests_given_up_total",
         "Requests of the runtime that were never answered: their wait passed or their module ended.", {"method"},
         givenUp);
  family("orvel_node_module_requests_total", "Requests the modules sent the runtime, by method.", {"method"},
         requested);
  family("orvel_node_module_requests_refused_total", "Requests of the modules the runtime answered with an error.",
         {"method"}, refused);
  family("orvel_node_state_requests_total", "Kept-state requests served, by operation and outcome.",
         {"operation", "outcome"}, state);
  out.Family("orvel_node_state_request_duration_seconds", Exposition::Type::Histogram,
             "How long kept-state requests took to serve, by operation.");
  for (const auto& [op, l] : latency) {
    Exposition::Buckets b;
    std::uint64_t running = 0;
    for (std::size_t i = 0; i < kLatencyBounds.size(); ++i) {
      // Makes the separate bucket counts cumulative: 1, 0, 1 becomes 1, 1, 2.
      running += l.within[i];
      b.bounds.push_back(kLatencyBounds[i]);
      b.cumulative.push_back(running);
    }
    b.sum = l.sum;
    b.count = l.count;
    out.Histogram({{"operation", op}}, b);
  }
  // Starts beyond the first of each name.
  std::map<Key, std::uint64_t> restarts;
  // add leaves no count at zero, so the subtraction cannot wrap; a module started once is written
  // with 0.
  for (const auto& [key, n] : starts) restarts[key] = n - 1;
  family("orvel_node_module_restarts_total", "Modules started again under a name started before.", {"module"},
         restarts);
  family("orvel_node_seat_publications_total", "Seat publications carried, by module.", {"module"}, published);
  family("orvel_node_asks_total", "Asks of other modules' tools, by outcome.", {"outcome"}, asked);
  family("orvel_conditions_transitions_total", "Transitions the keeper told on its seat, by change.", {"change"},
         transitions);
}

}  // namespace orvel::node::metrics

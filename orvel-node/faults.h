// Faults: what the runtime is told to do wrong with the next requests of a
// method, for tests of how modules bear it. A fault applies to the next
// `count` requests of its method (from any module, or from one named
// module), in the order the faults were added:
// - Refuse: the request is not carried out and is answered with an error
//   of the given code and text ("no responders", "jetstream not enabled",
//   any text).
// - Delay: the request is carried out and its answer goes out after the
//   delay (real time: it is the module's own waiting that is tested).
// - Drop: the request is carried out and its answer never goes out.
// A fault that names a state applies only to requests whose "state" is that
// state, as the module named it or qualified by the module's name
// ("bounds" or "orvel-conditions.bounds").
// A fault added with AddEvery is never used up: it applies to every
// `every`th request of its method (the `every`th, the 2×`every`th, ...),
// until Clear.
//
// Thread safety: all operations may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/wire/codes.h"

namespace orvel::node {

struct Fault {
  enum class Kind { Refuse, Delay, Drop };
  Kind kind = Kind::Refuse;
  std::string text;          // Refuse
  std::int64_t code = wire::kCodeFailed;  // Refuse
  std::chrono::milliseconds delay{0};  // Delay
};

class Faults {
 public:
  // `module` empty: requests of any module.
  void Add(std::string method, std::string module, int count, Fault fault, std::string state = "");
  void AddEvery(std::string method, std::string module, int every, Fault fault);
  // The fault that applies to this request, used up by one; none when none.
  std::optional<Fault> Take(const std::string& module, const std::string& method, std::string_view state = "");
  // Forgets every fault not used up yet.
  void Clear();
  // How many requests a fault has applied to so far.
  std::int64_t Applied();

 private:
  struct Planned {
    std::string method;
    std::string module;
    int left;  // 0 for a fault added with AddEvery
    Fault fault;
    int every = 0;
    int seen = 0;
    std::string state;  // empty: any
  };
  std::mutex mu_;
  std::list<Planned> planned_;
  std::int64_t applied_ = 0;
};

}  // namespace orvel::node

// The plan of faults, used up request by request.
#include "orvel-node/faults.h"

namespace orvel::node {

namespace {

// A module's own state names carry no dot.
std::string qualified(const std::string& module, std::string_view state) {
  // For module "k", "bounds" becomes "k.bounds", while "k.held" stays as it is.
  if (state.find('.') != std::string_view::npos) return std::string(state);
  return module + "." + std::string(state);
}

}  // namespace

void Faults::Add(std::string method, std::string module, int count, Fault fault, std::string state) {
  // Take decrements before it compares with 0, so a count of 0 would go to -1 and the fault would
  // not be used up.
  if (count <= 0) return;
  std::lock_guard lock(mu_);
  planned_.push_back(Planned{std::move(method), std::move(module), count, std::move(fault), 0, 0, std::move(state)});
}

void Faults::AddEvery(std::string method, std::string module, int every, Fault fault) {
  if (every <= 0) return;
  std::lock_guard lock(mu_);
  planned_.push_back(Planned{std::move(method), std::move(module), 0, std::move(fault), every, 0, ""});
}

std::optional<Fault> Faults::Take(const std::string& module, const std::string& method, std::string_view state) {
  std::lock_guard lock(mu_);
  for (auto it = planned_.begin(); it != planned_.end(); ++it) {
    if (it->method != method || (!it->module.empty() && it->module != module)) continue;
    // Both sides are qualified, so a plan for "bounds" meets a request for "k.bounds" from module
    // k, and the reverse.
    if (!it->state.empty() && qualified(module, it->state) != qualified(module, state)) continue;
    if (it->every > 0) {
      // Only requests that reach this entry are counted: one taken by an earlier fault is not seen
      // here. With every = 3, the first two go on to later entries and the third returns.
      if (++it->seen % it->every != 0) continue;
      ++applied_;
      return it->fault;
    }
    // Copied out first, because erase destroys the entry; returning at once means the erased
    // iterator is not advanced.
    Fault f = it->fault;
    ++applied_;
    if (--it->left == 0) planned_.erase(it);
    return f;
  }
  return std::nullopt;
}

std::int64_t Faults::Applied() {
  std::lock_guard lock(mu_);
  return applied_;
}

void Faults::Clear() {
  std::lock_guard lock(mu_);
  planned_.clear();
}

}  // namespace orvel::node

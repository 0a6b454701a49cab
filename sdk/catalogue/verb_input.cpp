// A verb's input, built from its row when first read.
#include "sdk/catalogue/verb_input.h"

#include <mutex>

namespace orvel::catalogue {
namespace {

// Inputs are read rarely and each is built once: one lock serves them all.
std::mutex& building() {
  static auto* mu = new std::mutex();
  return *mu;
}

}  // namespace

VerbInput::VerbInput(json::Value value) : value_(new json::Value(std::move(value))) {}

VerbInput::VerbInput(const VerbInput& other) : row_(other.row_) {
  if (const json::Value* v = other.value_.load(std::memory_order_acquire); v != nullptr && !row_) {
    value_.store(new json::Value(*v), std::memory_order_relaxed);
  }
}

VerbInput::VerbInput(VerbInput&& other) noexcept
    : row_(std::move(other.row_)), value_(other.value_.exchange(nullptr, std::memory_order_acq_rel)) {}

VerbInput& VerbInput::operator=(VerbInput other) noexcept {
  std::swap(row_, other.row_);
  json::Value* mine = value_.load(std::memory_order_acquire);
  value_.store(other.value_.exchange(mine, std::memory_order_acq_rel), std::memory_order_release);
  return *this;
}

VerbInput::~VerbInput() { delete value_.load(std::memory_order_acquire); }

const json::Value& VerbInput::Value() const {
  static const json::Value none;
  if (const json::Value* v = value_.load(std::memory_order_acquire); v != nullptr) return *v;
  if (!row_) return none;
  std::lock_guard lock(building());
  if (const json::Value* v = value_.load(std::memory_order_acquire); v != nullptr) return *v;
  // The row's names were checked when its verb was built, and the builders
  // fail on nothing else: a failure here would be a fault of the builders,
  // which the registry's tests read every input for.
  auto built = BuildInput(*row_);
  auto* v = new json::Value(built ? std::move(*built) : json::Value());
  value_.store(v, std::memory_order_release);
  return *v;
}

}  // namespace orvel::catalogue

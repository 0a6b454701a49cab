// A verb's input, built from its row when first read.
#include "sdk/catalogue/verb_input.h"

namespace orvel::catalogue {

VerbInput::VerbInput(json::Value value) : state_(std::make_shared<State>()) { state_->value = std::move(value); }

VerbInput VerbInput::Of(VerbRow row) {
  VerbInput in;
  in.state_ = std::make_shared<State>();
  in.state_->row = std::move(row);
  in.state_->fromRow = true;
  return in;
}

const json::Value& VerbInput::Value() const {
  static const json::Value none;
  if (!state_) return none;
  std::call_once(state_->built, [s = state_.get()] {
    if (!s->fromRow) return;
    // The row's names were checked at assembly, so the build cannot fail
    // on them; the builders fail on nothing else.
    auto built = BuildInput(s->row);
    if (built) s->value = std::move(*built);
    s->row = VerbRow();
  });
  return state_->value;
}

}  // namespace orvel::catalogue

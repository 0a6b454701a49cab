// Error's out-of-line parts: construction, the identity walk of `Is` and
// the printer.
#include "sdk/base/error.h"

#include <ostream>

namespace orvel {

namespace {
// text() returns a reference, so success needs a string that outlives the call.
const std::string kNoText;
}

// A node is allocated even for an empty text, so the result is a failure with an identity of its
// own.
Error Error::Make(std::string text, Error cause, std::vector<Error> sentinels) {
  Error e;
  e.node_ = std::make_shared<Node>();
  e.node_->text = std::move(text);
  e.node_->cause = std::move(cause);
  e.node_->countsAs = std::move(sentinels);
  return e;
}

Error Error::New(std::string text) { return Make(std::move(text), Error(), {}); }

Error Error::Wrap(std::string_view context, Error cause) {
  // Built before the cause is moved away: "open" over "no file" reads "open: no file".
  std::string text(context);
  text += ": ";
  text += cause.text();
  return Make(std::move(text), std::move(cause), {});
}

Error Error::WrapWithText(std::string text, Error cause) { return Make(std::move(text), std::move(cause), {}); }

Error Error::CountingAs(std::string text, std::vector<Error> sentinels) {
  return Make(std::move(text), Error(), std::move(sentinels));
}

const std::string& Error::text() const { return node_ ? node_->text : kNoText; }

Error Error::cause() const { return node_ ? node_->cause : Error(); }

bool Error::Is(const Error& target) const {
  if (!target.node_) return !node_;
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.node_.get()) {
    if (n == target.node_.get()) return true;
    // Each sentinel is asked recursively, so its own causes and sentinels count too. If A wraps B
    // and B counts as S, A.Is(S) finds nothing at A, steps to B and matches there.
    for (const Error& s : n->countsAs) {
      if (s.Is(target)) return true;
    }
  }
  return false;
}

void PrintTo(const Error& err, std::ostream* os) {
  if (err.ok()) {
    *os << "success";
    return;
  }
  *os << '"' << err.text() << '"';
}

}  // namespace orvel

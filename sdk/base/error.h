// Error: the failure value every operation of the system returns instead of
// throwing. An empty Error means success. A failure carries a plain-sentence
// text, optionally the error it wraps (its cause) and the sentinels it counts
// as, so that callers test for a kind of failure with `is` rather than by text.
//
// Errors are immutable and cheap to copy (one shared pointer); any number of
// threads may read, copy and test the same Error at once.
#pragma once

#include <expected>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

namespace orvel {

class [[nodiscard]] Error {
 public:
  // Success.
  Error() = default;

  // A failure with this text and nothing wrapped. Sentinels are made this way
  // once and compared by identity, never by text.
  static Error New(std::string text);

  // A failure that wraps `cause`, its text `context`, ": " and the cause's
  // text, as "%w" does at the end of a message.
  static Error Wrap(std::string_view context, Error cause);

  // A failure whose whole text is `text` and which wraps `cause`, for texts
  // that do not end with the cause's text.
  static Error WrapWithText(std::string text, Error cause);

  // A failure with this text that counts as each of `sentinels` besides
  // itself, wrapping nothing.
  static Error CountingAs(std::string text, std::vector<Error> sentinels);

  // A failure carrying a typed detail (a record of the failure's fields)
  // that `As<T>` returns; it counts as `sentinels` and may wrap `cause`.
  template <class T>
  static Error WithDetail(std::string text, T detail, std::vector<Error> sentinels = {}, Error cause = Error());

  bool ok() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }

  // The whole text; empty for success.
  const std::string& text() const;
  // The wrapped cause; success when nothing is wrapped.
  Error cause() const;

  // Whether this error is `target` (the same failure, not the same text) or
  // wraps it, or counts as it, at any depth.
  bool Is(const Error& target) const;

  // The typed detail of the first error in the chain that carries a T.
  template <class T>
  const T* As() const;

  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node;
  static Error Make(std::string text, Error cause, std::vector<Error> sentinels);
  std::shared_ptr<Node> node_;
};

struct Error::Node {
  std::string text;
  Error cause;
  std::vector<Error> countsAs;
  std::shared_ptr<const void> detail;
  std::type_index detailType = typeid(void);
};

template <class T>
Error Error::WithDetail(std::string text, T detail, std::vector<Error> sentinels, Error cause) {
  Error e = Make(std::move(text), std::move(cause), std::move(sentinels));
  e.node_->detail = std::make_shared<const T>(std::move(detail));
  e.node_->detailType = typeid(T);
  return e;
}

template <class T>
const T* Error::As() const {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.node_.get()) {
    if (n->detail && n->detailType == typeid(T)) return static_cast<const T*>(n->detail.get());
  }
  return nullptr;
}

// is(err, target): err.Is(target), in the style callers read best.
inline bool is(const Error& err, const Error& target) { return err.Is(target); }

// How test frameworks print an Error (GoogleTest finds it by its name): its
// text in double quotes, or "success".
void PrintTo(const Error& err, std::ostream* os);

// A value or the failure that prevented it. A std::expected that may not be
// dropped: a call whose Result is ignored is a warning, as a dropped Error is.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  Result() = default;
  Result(const Base& other) : Base(other) {}              // NOLINT: an expected converts implicitly
  Result(Base&& other) : Base(std::move(other)) {}         // NOLINT
};

// Shorthand for the failing side of a Result.
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

}  // namespace orvel

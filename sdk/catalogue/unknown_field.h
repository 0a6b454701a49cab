// UnknownFieldError: a JSON reader's refusal of a key it does not know, with
// the key named, so that callers can tell which field of a manifest record
// was not understood without parsing the message.
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "sdk/base/error.h"

namespace orvel::catalogue {

// The detail carried by an error that refused an unknown field. The error's
// text is the wrapped error's text, and its cause is the wrapped error, so
// `is(err, wrapped)` holds. Reach it with `err.As<UnknownFieldError>()`.
struct UnknownFieldError {
  // The field the JSON reader did not know.
  std::string Field;
  // The reader's own error.
  Error Err;

  const std::string& text() const { return Err.text(); }
  const Error& Unwrap() const { return Err; }
};

// The reader's message for an unknown field: "json: unknown field " and the
// field quoted as %q does.
Error UnknownFieldRefusal(std::string_view field);

// `err` itself, or, when its text is a reader's unknown-field message
// (`unknownFieldText`), an error carrying an UnknownFieldError that names the
// field and wraps `err`. No error stays no error.
Error TypedUnknown(Error err);

}  // namespace orvel::catalogue

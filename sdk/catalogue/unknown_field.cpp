// Typing the JSON reader's unknown-field refusals.
#include "sdk/catalogue/unknown_field.h"

#include <re2/re2.h>

#include "sdk/catalogue/patterns.h"
#include "sdk/gofmt/gofmt.h"

namespace orvel::catalogue {

// Builds the unknown-field message and, in the other direction, recognises an error whose whole
// text is such a message and attaches the captured field name.
Error UnknownFieldRefusal(std::string_view field) { return Error::New("json: unknown field " + gofmt::Quote(field)); }

Error TypedUnknown(Error err) {
  if (err.ok()) return err;
  std::string field;
  if (!RE2::FullMatch(err.text(), CompiledPatterns().unknownFieldText, &field)) return err;
  // Copied out so that err stays intact as both detail and cause.
  std::string text = err.text();
  return Error::WithDetail(std::move(text), UnknownFieldError{std::move(field), err}, {}, err);
}

}  // namespace orvel::catalogue

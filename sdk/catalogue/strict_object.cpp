// Strict reading of small manifest objects.
#include "sdk/catalogue/strict_object.h"

#include <fmt/format.h>

#include "sdk/catalogue/unknown_field.h"
#include "sdk/json/decode.h"
#include "sdk/json/raw.h"

namespace orvel::catalogue {
namespace {

// Splits an object's text into members and passes each raw value to the matching field's reader,
// stopping at the first error. equalFold folds only A to Z, so "Path" matches "path", while other
// bytes must be identical.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

Error ReadKnownFields(std::string_view raw, std::initializer_list<KnownField> fields) {
  auto object = json::RawObject::Split(raw);
  if (!object) return object.error();
  for (const auto& member : object->members()) {
    const KnownField* known = nullptr;
    for (const auto& field : fields) {
      if (equalFold(member.key, field.key)) {
        known = &field;
        break;
      }
    }
    if (known == nullptr) return UnknownFieldRefusal(member.key);
    // This follows the unknown-key check, so a null under an unknown key is still refused.
    if (json::IsNullOrEmpty(member.raw)) continue;
    if (Error err = known->read(member.raw)) {
      // The error names the field's own key, not the document's spelling.
      return json::InMember(known->key, err);
    }
  }
  return Error();
}

}  // namespace orvel::catalogue

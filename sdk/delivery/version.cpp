// The version rule shared by the stored delivery records.
#include "sdk/delivery/version.h"

#include <fmt/format.h>

#include "sdk/json/decode.h"

namespace orvel::delivery {

const Error ErrUnknownVersion = Error::New("delivery: unknown value version");

namespace {
Error notJson(const Error& cause) { return Error::Wrap("delivery: value is not JSON", cause); }
}  // namespace

Result<json::RawObject> readVersioned(std::string_view bytes) {
  // A JSON null is a record with nothing in it, so it has no version.
  if (json::TrimBlanks(bytes) == "null") bytes = "{}";
  auto obj = json::RawObject::Split(bytes);
  if (!obj) return Fail(notJson(obj.error()));
  auto raw = obj->Find("v");
  if (!raw || json::IsNullOrEmpty(*raw)) {
    return Fail(Error::WrapWithText(
        fmt::format("{}: no version in the value, this reader reads {}", ErrUnknownVersion.text(), kVersion),
        ErrUnknownVersion));
  }
  auto version = json::DecodeInt64(*raw);
  if (!version) {
    Error cause = json::InMember("v", version.error());
    return Fail(notJson(cause));
  }
  if (*version != kVersion) {
    return Fail(Error::WrapWithText(
        fmt::format("{}: the value is version {}, this reader reads {}", ErrUnknownVersion.text(), *version, kVersion),
        ErrUnknownVersion));
  }
  return std::move(*obj);
}

Error shapeFailure(const Error& cause) { return Error::Wrap("delivery: value does not fit its shape", cause); }

}  // namespace orvel::delivery

// The version rule shared by the stored delivery records.
#include "sdk/delivery/version.h"

#include <fmt/format.h>

#include "sdk/json/record_reader.h"
#include "sdk/json/version_gate.h"

namespace orvel::delivery {

const Error ErrUnknownVersion = Error::New("delivery: unknown value version");

namespace {
Error notJson(const Error& cause) { return Error::Wrap("delivery: value is not JSON", cause); }

// Tells a record of no version from one of another, both as ErrUnknownVersion.
Error refuseVersion(std::optional<std::int64_t> stated, std::int64_t reads) {
  std::string text = stated ? fmt::format("{}: the value is version {}, this reader reads {}", ErrUnknownVersion.text(),
                                          *stated, reads)
                            : fmt::format("{}: no version in the value, this reader reads {}", ErrUnknownVersion.text(),
                                          reads);
  return Error::WrapWithText(std::move(text), ErrUnknownVersion);
}
}  // namespace

Result<json::RawObject> ReadVersioned(std::string_view bytes) {
  // A JSON null is a record with nothing in it, so it has no version.
  auto obj = json::SplitRecord(bytes);
  if (!obj) return Fail(notJson(obj.error()));
  auto stated = json::StatedVersion(*obj);
  if (!stated) return Fail(notJson(stated.error()));
  if (Error refusal = json::GateVersion(*stated, kVersion, refuseVersion)) return Fail(refusal);
  return std::move(*obj);
}

Error ShapeFailure(const Error& cause) { return Error::Wrap("delivery: value does not fit its shape", cause); }

}  // namespace orvel::delivery

// The version gate of stored records.
#include "sdk/json/version_gate.h"

#include "sdk/json/decode.h"

namespace orvel::json {

// StatedVersion keeps a missing or null "v", a success without a value, apart from an unreadable
// one, a failure; GateVersion compares the outcome with the version read.
Result<std::optional<std::int64_t>> StatedVersion(const RawObject& record) {
  auto raw = record.Find("v");
  if (!raw || IsNullOrEmpty(*raw)) return std::optional<std::int64_t>();
  auto version = DecodeInt64(*raw);
  if (!version) return Fail(InMember("v", version.error()));
  return std::optional<std::int64_t>(*version);
}

Error GateVersion(std::optional<std::int64_t> stated, std::int64_t reads, const VersionRefusal& refuse) {
  // An empty optional equals no number, so an unstated version is refused even when reads is 0.
  if (stated == reads) return Error();
  return refuse(stated, reads);
}

}  // namespace orvel::json

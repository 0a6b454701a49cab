// The version gate of stored records: a record states the version of its
// form in "v", and a reader reads one version. A record that states another
// version, or none, is refused in the reader's own words (each package
// words its refusal as its callers know it), before or after the rest of
// the record is read, as the reader decides.
//
// Pure functions; safe from any number of threads at once (a refusal given
// to GateVersion is called on the caller's thread).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "sdk/base/error.h"
#include "sdk/json/raw.h"

namespace orvel::json {

// Words a reader's refusal from the version the record states (none when it
// states none) and the one version this reader reads.
using VersionRefusal = std::function<Error(std::optional<std::int64_t> stated, std::int64_t reads)>;

// The version a split record states in "v" (found as RawObject::Find finds
// it): none when "v" is absent or null, so also for the JSON null read by
// SplitRecord; a failure naming the member ("json: the member \"v\": ...")
// when it is not a whole number an int64 holds.
Result<std::optional<std::int64_t>> StatedVersion(const RawObject& record);

// No error when `stated` is `reads`; otherwise the refusal `refuse` words.
Error GateVersion(std::optional<std::int64_t> stated, std::int64_t reads, const VersionRefusal& refuse);

}  // namespace orvel::json

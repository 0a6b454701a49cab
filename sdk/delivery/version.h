// The version rule of the stored delivery records (wants, haves and
// placement records): a record carries "v", and a reader refuses a record
// without it or of a version it does not read, with ErrUnknownVersion as
// the wrapped cause so a caller can tell a newer record from a broken one.
//
// Pure functions; safe from any number of threads at once.
#pragma once

#include <cstdint>
#include <string_view>

#include "sdk/base/error.h"
#include "sdk/json/raw.h"
#include "sdk/json/record_reader.h"

namespace orvel::delivery {

// The one record version this package reads and writes.
inline constexpr std::int64_t kVersion = 1;

// "delivery: unknown value version": the cause of every version failure.
extern const Error ErrUnknownVersion;

// Steps of decode, for this package's decoders: splits `bytes` and applies
// the version rule ("delivery: value is not JSON: ..." when they are not a
// JSON object or "v" is not an integer; ErrUnknownVersion wrapped when "v"
// is absent, null or not kVersion).
Result<json::RawObject> ReadVersioned(std::string_view bytes);
// "delivery: value does not fit its shape: <cause>".
Error ShapeFailure(const Error& cause);

// The version rule, then the reading of the whole record into `target`
// through its Fields function (json/record_writer.h), a failing element of
// a list named by its list alone. For this package's decoders.
template <class T>
Error Decode(std::string_view bytes, T& target) {
  auto obj = ReadVersioned(bytes);
  if (!obj) return obj.error();
  json::RecordReader r(*obj, json::Elements::Unindexed);
  Fields(r, target);
  if (r.error()) return ShapeFailure(r.error());
  return Error();
}

}  // namespace orvel::delivery

// The link tool's arguments, read from the call's argument object: from the
// object's text as it came when every member is plain (texts, and "seconds"
// as an integer), which is how callers send them, and through the JSON
// value otherwise, with the same outcome either way.
//
// Plain values and pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/base/error.h"
#include "sdk/json/raw.h"
#include "sdk/json/value.h"

namespace orvel::bucketlink {

struct LinkArguments {
  // "bucket", "key" and "method": empty when missing or not a text.
  std::string Bucket;
  std::string Key;
  std::string Method;
  // "seconds": 300 when absent, else a whole number from 1 to 600, or the
  // refusal of what was given.
  Result<std::int64_t> Seconds = std::int64_t{300};
};

// From the argument object as a value (anything else counts as empty).
LinkArguments ReadLinkArguments(const json::Value& arguments);
// From the argument object's text, read as the session reads a value: a
// number no double holds reads as its text (json::ParseHugeAsText).
LinkArguments ReadLinkArguments(const json::RawObject& arguments);

}  // namespace orvel::bucketlink

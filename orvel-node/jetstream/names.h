// Where a kept state lives on JetStream: the bucket, stream and subjects of
// a qualified state name, and the check of a key before it becomes part of a
// subject. Other tools read the buckets directly, so this mapping is fixed:
//
//   state "module.state"  ->  key-value bucket "module_state"
//                              (stream "KV_module_state", subjects
//                              "$KV.module_state.<key>")
//
// Module and state names are made of a-z, 0-9 and "-" only, so "_" can only
// be the separator. Keys are made of letters, digits and - / _ = . with no
// dot at either end and none doubled (every dot-separated token non-empty),
// which every key of the records (condition keys, delivery keys
// "node.module", history keys "%020d-%06d") already is.
//
// Plain functions of their arguments: safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "sdk/base/error.h"

namespace orvel::node::jetstream {

struct BucketName {
  std::string State;          // the qualified state name, for messages
  std::string Bucket;         // "module_state"
  std::string Stream;         // "KV_module_state"
  std::string SubjectPrefix;  // "$KV.module_state."
};

// Longest key taken: the subject travels in the protocol line, which the
// server holds to 4096 bytes.
inline constexpr std::size_t kMostKeyBytes = 1024;

Result<BucketName> BucketFor(std::string_view qualifiedState);

// Success when `key` may be written and read; otherwise why not.
Error CheckKey(std::string_view key);

}  // namespace orvel::node::jetstream

// One message of a bucket's stream read as a kept entry: a value, a
// deletion (header KV-Operation DEL or PURGE) or an expiry (a deletion that
// also carries Orvel-Op: expire), with the lifetime a value may carry in
// Orvel-TTL (whole seconds) and the server's time stamp.
//
// An entry with a lifetime is gone from its deadline on (time stamp plus
// lifetime), whether or not an expiry has been written for it yet.
//
// Plain data and functions of their arguments: safe from any thread; a
// natsMsg is read, never kept or freed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nats/nats.h>

#include "orvel-node/jetstream/wall_clock.h"
#include "sdk/base/error.h"

namespace orvel::node::jetstream {

inline constexpr const char* kOperationHeader = "KV-Operation";  // "DEL" or "PURGE" on a deletion
inline constexpr const char* kOrvelOpHeader = "Orvel-Op";        // "expire" on an expiry
inline constexpr const char* kLifetimeHeader = "Orvel-TTL";      // whole seconds, on a value
inline constexpr const char* kExpireOp = "expire";

enum class RecordKind { Value, Delete, Expire };

struct Record {
  std::string Key;
  std::uint64_t Revision = 0;  // the stream sequence
  RecordKind Kind = RecordKind::Value;
  std::string Value;                           // a value's bytes (empty when read headers only)
  std::optional<std::chrono::seconds> Lifetime;  // a value's lifetime
  WallClock::Instant Stamp{};

  std::optional<WallClock::Instant> Deadline() const;
  // Whether the key has no value by this record at `now`.
  bool GoneAt(WallClock::Instant now) const;
  // The change's op for watchers: "put", "delete" or "expire".
  const char* Op() const;
};

// A message delivered by a consumer of the stream; `subjectPrefix` is
// "$KV.<bucket>.". `pending` receives the consumer's count of messages
// still to come, and `delivery` (when given) the consumer's own sequence
// of this message: 1 for the first it delivered.
Result<Record> ReadDelivered(natsMsg* msg, std::string_view subjectPrefix, std::uint64_t* pending,
                             std::uint64_t* delivery = nullptr);

// A message answered by a direct get or a stream message get.
Result<Record> ReadStored(natsMsg* msg, std::string_view subjectPrefix);

// An RFC 3339 time in UTC as the server writes it ("2026-12-20T13:32:07.1234Z").
std::optional<WallClock::Instant> ParseServerTime(std::string_view text);

}  // namespace orvel::node::jetstream

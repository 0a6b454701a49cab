// The size limit of a kept state's values. The bus carries each write as one
// message, and a message over its maximum is refused however often it is
// sent again, so a too-large value is refused before sending, and the bus's
// own size refusals are reported the same way.
//
// All functions are pure and safe to call from any thread; ErrTooLarge is
// read-only after start-up and may be tested from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/base/error.h"

namespace orvel::kvlimit {

// The most bytes one value may take in a bus message, headers included.
inline constexpr std::int64_t kValueLimit = 262144;
// The part of kValueLimit set aside for the bus message's headers.
inline constexpr std::int64_t kHeaderRoom = 128;

// What every too-large value counts as: test with is(err, ErrTooLarge).
// An inline variable, so that it is built before any static of a file that
// includes this header.
inline const Error ErrTooLarge = Error::New("a value larger than its bucket takes");

// The detail of a too-large value, carried on the Error that NewTooLarge
// makes and read back with err.As<TooLarge>().
struct TooLarge {
  std::string Bucket;      // where the value was going: "the state " and its name
  std::string Key;         // the key written
  std::int64_t Size = 0;   // bytes of the value's JSON text
  std::int64_t Limit = 0;  // bytes the bucket takes, headers included

  // "the value for <key> in <bucket> is <size> bytes, over the <limit> bytes
  // the bucket takes (headers included): ..." with the advice that follows.
  std::string Text() const;
};

// An Error with detail's text, carrying detail and counting as ErrTooLarge.
Error NewTooLarge(TooLarge detail);

// Success when a value of `size` bytes fits kValueLimit with kHeaderRoom to
// spare; else a NewTooLarge error with Limit kValueLimit.
//
//   Check("the state s", "k", 262016)  // ok
//   Check("the state s", "k", 262017)  // "the value for k in the state s is 262017 bytes, ..."
Error Check(std::string_view bucket, std::string_view key, std::int64_t size);

// Turns the bus's refusal of a write for its size into a too-large error.
// Success, and an error that already counts as ErrTooLarge, pass unchanged;
// an error whose text holds "message size exceeds maximum" or "maximum
// payload exceeded" (matched as written) becomes "<TooLarge text> (the bus:
// <err's text>)", wrapping the TooLarge error (so it counts as ErrTooLarge
// and carries the detail); any other error passes unchanged.
Error Refused(const Error& err, std::string_view bucket, std::string_view key, std::int64_t size, std::int64_t limit);

}  // namespace orvel::kvlimit

// SHA-256 and HMAC-SHA-256 through OpenSSL, for signing object links, and
// the lower-case hexadecimal form the signature uses.
//
// Internal to objectlink (its tests and benchmark use it too). Every
// function is safe to call from any number of threads at once: each thread
// keeps its own OpenSSL contexts, made on its first call.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "sdk/base/error.h"

namespace orvel::objectlink {

// A SHA-256 digest or HMAC-SHA-256 code.
using Digest = std::array<unsigned char, 32>;

// HMAC-SHA-256 of `text` under `key`. Fails only when OpenSSL does (no
// SHA-256 provider, no memory).
Result<Digest> mac(std::span<const unsigned char> key, std::string_view text);

// SHA-256 of `text`. Fails only when OpenSSL does.
Result<Digest> sha256(std::string_view text);

// The 64 lower-case hexadecimal digits of `digest`.
std::string hexOf(const Digest& digest);

}  // namespace orvel::objectlink

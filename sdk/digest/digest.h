// SHA-256, HMAC-SHA-256 and their lower-case hexadecimal form: the digests
// behind signed object links, link key IDs and placement digests.
//
// Built on Nettle, which loads in a fraction of OpenSSL's start-up time and
// computes the same digests with the processor's SHA instructions. Nothing
// here can fail. Every function is pure and safe to call from any number of
// threads at once.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace orvel::digest {

// A SHA-256 digest or HMAC-SHA-256 code.
using Digest = std::array<unsigned char, 32>;

Digest Sha256(std::string_view text);

// HMAC-SHA-256 of `text` under `key` (any length, empty included).
Digest HmacSha256(std::span<const unsigned char> key, std::string_view text);

// The bytes of a text, as a key.
inline std::span<const unsigned char> BytesOf(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// The first `digits` lower-case hexadecimal digits of `digest` (all 64 by
// default).
std::string LowerHex(const Digest& digest, std::size_t digits = 64);

}  // namespace orvel::digest

// The digests on Nettle's SHA-256 and HMAC.
#include "sdk/digest/digest.h"

#include <nettle/hmac.h>
#include <nettle/sha2.h>

namespace orvel::digest {

// Computes SHA-256 and HMAC-SHA-256 through Nettle's init, update and digest steps, and spells
// digests in hexadecimal. Each call sets up its own context on the stack, so calls share no state.
Digest Sha256(std::string_view text) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
  Digest out;
  sha256_digest(&ctx, out.size(), out.data());
  return out;
}

Digest HmacSha256(std::span<const unsigned char> key, std::string_view text) {
  hmac_sha256_ctx ctx;
  hmac_sha256_set_key(&ctx, key.size(), key.data());
  hmac_sha256_update(&ctx, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
  Digest out;
  hmac_sha256_digest(&ctx, out.size(), out.data());
  return out;
}

std::string LowerHex(const Digest& digest, std::size_t digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Keeps digest[i / 2] in range: 100 becomes 64.
  if (digits > digest.size() * 2) digits = digest.size() * 2;
  std::string out(digits, '\0');
  for (std::size_t i = 0; i < digits; ++i) {
    const unsigned char byte = digest[i / 2];
    // High half first: 0xBA gives "ba", and an odd count ends on a high half.
    out[i] = kHex[i % 2 == 0 ? byte >> 4 : byte & 0x0F];
  }
  return out;
}

}  // namespace orvel::digest

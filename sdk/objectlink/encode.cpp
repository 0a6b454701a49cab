// Percent-encoding for signed object links.
#include "sdk/objectlink/encode.h"

#include <array>

namespace orvel::objectlink {
namespace {

// Which bytes are copied as they are (RFC 3986 "unreserved"); "/" is
// decided by the caller.
constexpr std::array<bool, 256> unreservedBytes() {
  std::array<bool, 256> table{};
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (char c : {'-', '.', '_', '~'}) table[static_cast<unsigned char>(c)] = true;
  return table;
}

constexpr std::array<bool, 256> kUnreserved = unreservedBytes();
constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

void EncodeTo(std::string& out, std::string_view text, bool slash) {
  // Room for the worst case (every byte escaped), trimmed to what was written.
  const size_t start = out.size();
  out.resize_and_overwrite(start + 3 * text.size(), [&](char* buffer, size_t) {
    char* to = buffer + start;
    for (char ch : text) {
      const auto byte = static_cast<unsigned char>(ch);
      if (kUnreserved[byte] || (byte == '/' && !slash)) {
        *to++ = ch;
      } else {
        *to++ = '%';
        *to++ = kHex[byte >> 4];
        *to++ = kHex[byte & 0x0F];
      }
    }
    return static_cast<size_t>(to - buffer);
  });
}

std::string Encode(std::string_view text, bool slash) {
  std::string out;
  EncodeTo(out, text, slash);
  return out;
}

}  // namespace orvel::objectlink

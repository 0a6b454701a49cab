// UTF-8 decoding with Go's rules: overlong forms, surrogates and code points
// past U+10FFFF are invalid, and each invalid byte counts as one character.
#include "sdk/base/runes.h"

namespace orvel {

namespace {

constexpr Rune kInvalid{U'\uFFFD', 1};

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

Rune DecodeRune(std::string_view s) {
  if (s.empty()) return Rune{U'\uFFFD', 0};
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return Rune{c, 1};
  if (c < 0xC2 || c > 0xF4) return kInvalid;
  if (c < 0xE0) {
    if (s.size() < 2 || !IsContinuation(b(1))) return kInvalid;
    return Rune{static_cast<char32_t>(((c & 0x1F) << 6) | (b(1) & 0x3F)), 2};
  }
  // The second byte's range narrows for E0 (no overlongs), ED (no
  // surrogates), F0 (no overlongs) and F4 (nothing past U+10FFFF).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c == 0xE0) lo = 0xA0;
  if (c == 0xED) hi = 0x9F;
  if (c == 0xF0) lo = 0x90;
  if (c == 0xF4) hi = 0x8F;
  if (s.size() < 2 || b(1) < lo || b(1) > hi) return kInvalid;
  if (c < 0xF0) {
    if (s.size() < 3 || !IsContinuation(b(2))) return kInvalid;
    return Rune{static_cast<char32_t>(((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F)), 3};
  }
  if (s.size() < 4 || !IsContinuation(b(2)) || !IsContinuation(b(3))) return kInvalid;
  return Rune{static_cast<char32_t>(((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F)),
              4};
}

bool IsSpace(char32_t r) {
  switch (r) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case U'\u0085':
    case U'\u00A0':
    case U'\u1680':
    case U'\u2028':
    case U'\u2029':
    case U'\u202F':
    case U'\u205F':
    case U'\u3000': return true;
    default: return r >= U'\u2000' && r <= U'\u200A';
  }
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    if (!IsSpace(r.code)) break;
    s.remove_prefix(r.width);
  }
  // From the end: find the start of the last character by stepping back
  // over continuation bytes (at most three), then decode it forwards.
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    for (std::size_t back = 0; back < 3 && start > 0 && IsContinuation(static_cast<unsigned char>(s[start])); ++back) {
      --start;
    }
    Rune r = DecodeRune(s.substr(start));
    if (start + r.width != s.size()) {
      // The bytes at the end do not form one character ending there: the
      // last byte stands alone, and a lone byte is never white space.
      break;
    }
    if (!IsSpace(r.code)) break;
    s.remove_suffix(r.width);
  }
  return s;
}

}  // namespace orvel

// Token: the secret an operator gives the console to act (and to read from
// elsewhere than loopback), read from the file named by `--http-token`.
// The file's text less surrounding white space is the token; an empty or
// short one is refused, since a guessable token guards nothing. Matching
// compares digests in constant time, so neither the bytes nor the length
// of the token leak through timing. Immutable once read: any thread may
// call Matches at any time.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "sdk/base/error.h"

namespace orvel::console {

inline constexpr std::size_t kMinTokenLength = 16;

class Token {
 public:
  static Result<Token> FromText(std::string_view text);
  static Result<Token> FromFile(const std::string& path);

  bool Matches(std::string_view given) const;

 private:
  std::array<unsigned char, 32> digest_{};
};

// Writes a new random token (24 random bytes, 32 characters) to `path`,
// readable and writable by its owner only (mode 0600), replacing what
// stood there: `orvel-node console-token FILE`.
Error WriteNewToken(const std::string& path);

}  // namespace orvel::console

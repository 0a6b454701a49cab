/*
 * Keeps a token as its SHA-256 digest and compares digests only. FromFile hands the file's text to
 * FromText, which trims it, checks its length and hashes it; Matches trims and hashes the given
 * text the same way, so both sides are 32 bytes whatever was typed.
 */
#include "orvel-node/console/token.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "sdk/base/runes.h"

namespace orvel::console {

namespace {

std::array<unsigned char, 32> digestOf(std::string_view text) {
  std::array<unsigned char, 32> d{};
  ::SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d.data());
  return d;
}

}  // namespace

Result<Token> Token::FromText(std::string_view text) {
  std::string_view t = TrimSpace(text);
  // Counted after trimming, so white space cannot pad a short token: "tiny\n" counts as 4.
  if (t.size() < kMinTokenLength) {
    return Fail(
        Error::New(fmt::format("a console token is at least {} characters, not {}", kMinTokenLength, t.size())));
  }
  Token token;
  token.digest_ = digestOf(t);
  return token;
}

Result<Token> Token::FromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return Fail(Error::New(fmt::format("the console's token file {} is not readable: {}", path, std::strerror(errno))));
  std::ostringstream text;
  text << in.rdbuf();
  auto token = FromText(text.str());
  if (!token) return Fail(Error::Wrap(fmt::format("the console's token file {}", path), token.error()));
  return token;
}

bool Token::Matches(std::string_view given) const {
  auto d = digestOf(TrimSpace(given));
  // The time CRYPTO_memcmp takes does not depend on where the digests first differ.
  return CRYPTO_memcmp(d.data(), digest_.data(), d.size()) == 0;
}

}  // namespace orvel::console

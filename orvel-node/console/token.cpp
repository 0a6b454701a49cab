/*
 * Turns a console token into its SHA-256 digest and checks offered text against it. Text from a
 * file goes through the same trimming and length check as text given directly, and a Token holds
 * only the digest. Writing a new token is the other end of that path: it leaves a file that the
 * reader accepts.
 */
#include "orvel-node/console/token.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "sdk/base/runes.h"
#include "sdk/base/write_all.h"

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
  // The length is counted in bytes after trimming, so padding cannot reach the minimum: 15
  // characters and a newline are refused.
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

Error WriteNewToken(const std::string& path) {
  unsigned char bytes[24];
  if (::RAND_bytes(bytes, sizeof bytes) != 1) return Error::New("no random bytes for a console token");
  // URL-safe base64 of 24 bytes: 32 characters, no padding.
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string token;
  for (std::size_t i = 0; i < sizeof bytes; i += 3) {
    // Three bytes make 24 bits, taken six at a time from the top: 0x00 0x10 0x83 gives 0, 1, 2, 3,
    // so "ABCD". The array's size must stay a multiple of three, or bytes[i + 2] reads past its
    // end.
    unsigned v = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) token += kAlphabet[(v >> shift) & 63];
  }
  token += '\n';
  // Made with no rights for others from the start; an older file is
  // replaced, and made private first.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Error::New(fmt::format("the console's token file {} cannot be written: {}", path, std::strerror(errno)));
  Error err;
  // The mode passed to open counts only for a file it creates, so an older one needs fchmod; if
  // that fails, no token byte is written.
  if (::fchmod(fd, 0600) != 0 || !WriteAll(fd, token)) {
    err = Error::New(fmt::format("the console's token file {} cannot be written: {}", path, std::strerror(errno)));
  }
  // The descriptor is closed even after a failure, but the earlier error is the one reported.
  if (::close(fd) != 0 && !err) {
    err = Error::New(fmt::format("the console's token file {} cannot be written: {}", path, std::strerror(errno)));
  }
  OPENSSL_cleanse(bytes, sizeof bytes);
  return err;
}

bool Token::Matches(std::string_view given) const {
  auto d = digestOf(TrimSpace(given));
  return CRYPTO_memcmp(d.data(), digest_.data(), d.size()) == 0;
}

}  // namespace orvel::console

// SHA-256 and HMAC-SHA-256 for signed object links, on OpenSSL 3.
//
// Fetching an algorithm and making a context cost more than hashing the
// short texts a signature needs, so the algorithms are fetched once per
// process and each thread re-keys one context of its own.
#include "sdk/objectlink/mac.h"

#include <memory>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace orvel::objectlink {
namespace {

struct MacContextFree {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
struct DigestContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Fetched once and kept for the life of the process.
EVP_MAC* hmacAlgorithm() {
  static EVP_MAC* const algorithm = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
  return algorithm;
}

const EVP_MD* sha256Algorithm() {
  static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, OSSL_DIGEST_NAME_SHA2_256, nullptr);
  return algorithm;
}

// This thread's HMAC context, already told to use SHA-256; null when
// OpenSSL could not make it.
EVP_MAC_CTX* threadMacContext() {
  thread_local std::unique_ptr<EVP_MAC_CTX, MacContextFree> ctx = [] {
    std::unique_ptr<EVP_MAC_CTX, MacContextFree> made;
    EVP_MAC* algorithm = hmacAlgorithm();
    if (algorithm == nullptr) return made;
    made.reset(EVP_MAC_CTX_new(algorithm));
    if (made == nullptr) return made;
    char digestName[] = OSSL_DIGEST_NAME_SHA2_256;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_MAC_CTX_set_params(made.get(), params) != 1) made.reset();
    return made;
  }();
  return ctx.get();
}

EVP_MD_CTX* threadDigestContext() {
  thread_local std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
  return ctx.get();
}

Error opensslFailed(const char* what) {
  // The queue would otherwise be reported against a later, unrelated call.
  ERR_clear_error();
  return Error::New(std::string("objectlink: OpenSSL could not compute ") + what);
}

}  // namespace

Result<Digest> mac(std::span<const unsigned char> key, std::string_view text) {
  EVP_MAC_CTX* ctx = threadMacContext();
  if (ctx == nullptr) return Fail(opensslFailed("HMAC-SHA-256"));
  // A null key would mean "keep the previous key", so an empty key still
  // needs a pointer.
  static const unsigned char kNoKey = 0;
  const unsigned char* keyBytes = key.empty() ? &kNoKey : key.data();
  Digest out{};
  size_t written = 0;
  if (EVP_MAC_init(ctx, keyBytes, key.size(), nullptr) != 1 ||
      EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1 ||
      EVP_MAC_final(ctx, out.data(), &written, out.size()) != 1 || written != out.size()) {
    return Fail(opensslFailed("HMAC-SHA-256"));
  }
  return out;
}

Result<Digest> sha256(std::string_view text) {
  EVP_MD_CTX* ctx = threadDigestContext();
  const EVP_MD* algorithm = sha256Algorithm();
  if (ctx == nullptr || algorithm == nullptr) return Fail(opensslFailed("SHA-256"));
  Digest out{};
  unsigned int written = 0;
  if (EVP_DigestInit_ex2(ctx, algorithm, nullptr) != 1 ||
      EVP_DigestUpdate(ctx, text.data(), text.size()) != 1 ||
      EVP_DigestFinal_ex(ctx, out.data(), &written) != 1 || written != out.size()) {
    return Fail(opensslFailed("SHA-256"));
  }
  return out;
}

std::string hexOf(const Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(digest.size() * 2, '\0');
  for (size_t i = 0; i < digest.size(); ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return out;
}

}  // namespace orvel::objectlink

// The link credential: SHA-256 for the key ID, and the secret
// file read on every call so that a secret the provisioner rotates takes
// effect at the next link.
#include "modules/minio/bucketlink/link_key.h"

#include <filesystem>

#include <fmt/format.h>

#include "modules/minio/bucketlink/file_text.h"
#include "sdk/digest/digest.h"

namespace orvel::bucketlink {

std::string LinkKeyID(std::string_view bucket) { return "link" + digest::LowerHex(digest::Sha256(bucket), 16); }

std::string SecretPath(std::string_view linksDir, std::string_view bucket) {
  // Joined as text, not with path's operator/, so a name that begins with
  // "/" stays below the directory instead of replacing it.
  std::string joined = fmt::format("{}/{}.secret", linksDir, bucket);
  return std::filesystem::path(joined).lexically_normal().string();
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

Result<std::string> ReadSecret(const std::string& path, std::string_view bucket) {
  auto text = ReadFileText(path);
  std::string_view secret;
  if (text) {
    secret = *text;
    while (!secret.empty() && isSpace(secret.front())) secret.remove_prefix(1);
    while (!secret.empty() && isSpace(secret.back())) secret.remove_suffix(1);
  }
  if (secret.empty()) {
    return Fail(Error::New(
        fmt::format("link: bucket {} has no link key secret yet ({}); minio's provisioner makes it", bucket, path)));
  }
  return std::string(secret);
}

}  // namespace orvel::bucketlink

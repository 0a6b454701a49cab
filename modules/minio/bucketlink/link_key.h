// The link credential of a bucket: an access key ID derived from the
// bucket's name, and a secret that the store's provisioner writes into a
// file of its own for each bucket. The store and its provisioner derive
// the same ID and read the same file, so all three must agree byte for
// byte.
//
// Pure functions apart from the file read; safe from any number of threads.
#pragma once

#include <string>
#include <string_view>

#include "sdk/base/error.h"

namespace orvel::bucketlink {

// "link" and the first 16 lower-case hexadecimal digits of SHA-256 of the
// bucket's name: 20 characters in all.
std::string LinkKeyID(std::string_view bucket);

// The secret file of `bucket`: `linksDir`, "/", bucket + ".secret", with
// repeated separators collapsed and "." and ".." steps resolved, as the
// provisioner's own path joining does. Only for a bucket the grant file
// named.
std::string SecretPath(std::string_view linksDir, std::string_view bucket);

// The secret in the file at `path`, with surrounding white space removed.
// A missing, unreadable or blank file fails with
//   "link: bucket <bucket> has no link key secret yet (<path>); minio's
//    provisioner makes it".
// The message names the path and never the secret.
Result<std::string> ReadSecret(const std::string& path, std::string_view bucket);

}  // namespace orvel::bucketlink

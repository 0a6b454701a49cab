// Whole-file reads of the program's configuration: the grant file, the
// store's address file and the per-bucket secret files, each read anew on
// every call.
//
// Pure apart from the file system; safe from any number of threads at once.
#pragma once

#include <string>

#include "sdk/base/error.h"

namespace orvel::bucketlink {

// The whole content of the file at `path`. A failure reads like the
// peers' own: "open /etc/x: no such file or directory",
// "read /etc: is a directory".
Result<std::string> ReadFileText(const std::string& path);

}  // namespace orvel::bucketlink

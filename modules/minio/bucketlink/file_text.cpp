// Whole-file reads with POSIX calls, so a failure names the step (open or
// read) and the system's reason.
#include "modules/minio/bucketlink/file_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace orvel::bucketlink {

namespace {

// The system's reason in lower case at its start, as the peers print it.
Error fileError(std::string_view step, const std::string& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return Error::New(fmt::format("{} {}: {}", step, path, reason));
}

}  // namespace

Result<std::string> ReadFileText(const std::string& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(fileError("open", path, errno));
  std::string text;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      text.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    return Fail(fileError("read", path, err));
  }
  ::close(fd);
  return text;
}

}  // namespace orvel::bucketlink

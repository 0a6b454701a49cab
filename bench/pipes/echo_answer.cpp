// The pipe bound: a program that does nothing but answer every line with one
// fixed line, written as soon as the line is read, as a line-at-a-time
// program that flushes each answer does.
#include <unistd.h>

#include <cstring>

int main() {
  static const char kAnswer[] = "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n";
  static char in[1 << 16];
  for (;;) {
    ssize_t n = read(0, in, sizeof in);
    if (n <= 0) return 0;
    for (const char* p = in; (p = static_cast<const char*>(std::memchr(p, '\n', in + n - p))) != nullptr; ++p) {
      if (write(1, kAnswer, sizeof kAnswer - 1) != sizeof kAnswer - 1) return 0;
    }
  }
}

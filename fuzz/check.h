// What the fuzz targets share: Require, which stops the run with a message
// when a property fails (libFuzzer then keeps the input as a crash), and
// Reformatted, the same JSON text laid out anew, for checking that a reader
// depends on what a text says and not on how it is written.
//
// Each target runs its inputs one at a time on libFuzzer's thread.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace orvel::fuzz {

// Stops the run when `ok` is false, printing `what` and the two texts.
inline void Require(bool ok, std::string_view what, std::string_view got = {}, std::string_view want = {}) {
  if (ok) return;
  std::fprintf(stderr, "property failed: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!got.empty() || !want.empty()) {
    std::fprintf(stderr, "  got:  %.*s\n  want: %.*s\n", static_cast<int>(got.size()), got.data(),
                 static_cast<int>(want.size()), want.data());
  }
  std::abort();
}

inline std::string_view AsText(const unsigned char* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// `text` parsed and written again in the system's output form (compact, keys
// sorted), or nothing when it is no JSON text or when some object in it has
// two member names equal without regard to ASCII letter case: which of such
// members a reader takes depends on their order, which the new layout
// changes.
std::optional<std::string> Reformatted(std::string_view text);

}  // namespace orvel::fuzz

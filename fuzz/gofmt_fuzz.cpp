// Fuzz target of durations and instants in the system's texts, and of the
// quoting verbs. A duration's text reads back, by Go's duration grammar, as
// the same count of nanoseconds; an instant's RFC 3339 text parses back to
// the same instant; any RFC 3339 text that parses writes and parses again
// to the same instant; a float's text reads back as the same float.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "fuzz/check.h"
#include "sdk/gofmt/gofmt.h"

using namespace orvel;
using fuzz::Require;

namespace {

// Reads a duration text as Go's time.ParseDuration does, for the forms
// Duration writes: an optional "-", then numbers with an optional fraction,
// each followed by a unit; exact in nanoseconds.
std::optional<__int128> ReadDuration(std::string_view s) {
  bool negative = false;
  if (!s.empty() && s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  if (s == "0s") return 0;
  if (s.empty()) return std::nullopt;
  __int128 total = 0;
  while (!s.empty()) {
    __int128 whole = 0, frac = 0, scale = 1;
    size_t i = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') whole = whole * 10 + (s[i++] - '0');
    if (i == 0) return std::nullopt;
    if (i < s.size() && s[i] == '.') {
      ++i;
      size_t start = i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        frac = frac * 10 + (s[i++] - '0');
        scale *= 10;
      }
      if (i == start) return std::nullopt;
    }
    s.remove_prefix(i);
    __int128 unit = 0;
    for (auto [name, ns] : {std::pair<std::string_view, __int128>{"ns", 1},
                            {"\u00b5s", 1000},
                            {"ms", 1000000},
                            {"s", 1000000000},
                            {"m", 60000000000},
                            {"h", 3600000000000}}) {
      if (s.starts_with(name) && (name != "m" || !s.starts_with("ms"))) {
        unit = ns;
        s.remove_prefix(name.size());
        break;
      }
    }
    if (unit == 0) return std::nullopt;
    if ((frac * unit) % scale != 0) return std::nullopt;  // Duration never writes past the nanosecond
    total += whole * unit + frac * unit / scale;
  }
  return negative ? -total : total;
}

std::int64_t Int64At(const std::uint8_t* data, std::size_t size) {
  std::uint64_t v = 0;
  std::memcpy(&v, data, size < 8 ? size : 8);
  return static_cast<std::int64_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  // The first eight bytes as a count of nanoseconds, and as an instant.
  std::int64_t n = Int64At(data, size);
  std::string d = gofmt::Duration(gofmt::Nanos(n));
  auto read = ReadDuration(d);
  Require(read.has_value() && *read == n, "a duration's text reads back as itself", d, std::to_string(n));

  gofmt::Instant t{gofmt::Nanos(n)};
  std::string nano = gofmt::Rfc3339Nano(t);
  gofmt::Instant back{};
  Require(gofmt::ParseRfc3339(nano, back) && back == t, "an instant's text parses back", nano);
  // Cut to the second; below the first whole second an Instant holds, the
  // second itself is out of range and rightly not parsed.
  std::string seconds = gofmt::Rfc3339Seconds(t);
  if (n >= std::numeric_limits<std::int64_t>::min() + 1'000'000'000) {
    Require(gofmt::ParseRfc3339(seconds, back) && back == std::chrono::floor<std::chrono::seconds>(t),
            "an instant's text to the second parses back to its second", seconds, nano);
  }

  // The whole input as an RFC 3339 text.
  gofmt::Instant parsed{};
  if (gofmt::ParseRfc3339(text, parsed)) {
    std::string written = gofmt::Rfc3339Nano(parsed);
    gofmt::Instant again{};
    Require(gofmt::ParseRfc3339(written, again) && again == parsed, "a parsed instant writes and parses again", written,
            text);
  }

  // The first eight bytes as a float.
  double f = 0;
  std::memcpy(&f, data, size < 8 ? size : 8);
  std::string ftext = gofmt::Float(f);
  if (std::isfinite(f)) {
    Require(std::strtod(ftext.c_str(), nullptr) == f, "a float's text reads back as itself", ftext);
  }

  std::string quoted = gofmt::Quote(text);
  Require(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"', "a quoted text is in quotes", quoted);
  (void)gofmt::QuoteRune(static_cast<char32_t>(n));
  if (auto v = json::Parse(text)) (void)gofmt::Value(*v);
  return 0;
}

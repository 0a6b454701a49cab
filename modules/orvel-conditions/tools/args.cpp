// Tool argument readers. Integers and the compound notation follow Go's
// strconv.Atoi and time.ParseDuration, which the peers' operators know.
#include "modules/orvel-conditions/tools/args.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "sdk/base/runes.h"
#include "sdk/gofmt/gofmt.h"

namespace orvel::conditions {

namespace {

// Plain decimal, as short as the double is exactly written: Go's
// strconv.FormatFloat(f, 'f', -1, 64).
std::string PlainDecimal(double d) {
  // The longest fixed form of a double needs fewer than 330 characters, so 512 always suffice and
  // the result code need not be checked.
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

// Accepts the whole text or nothing: an optional sign, then digits that fit 64 signed bits. On
// failure out is left as it was.
bool ParseInt(std::string_view s, std::int64_t& out) {
  if (s.empty()) return false;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
    if (s.empty()) return false;
  }
  std::uint64_t magnitude = 0;
  // The sign is already gone and from_chars takes none for an unsigned number, so "+-5" fails. The
  // end check refuses trailing text: "7.5" stops at the point.
  auto res = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return false;
  constexpr std::uint64_t kMost = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > kMost + 1) return false;
    // The magnitude 2^63 has no positive int64 to negate, so the minimum is given directly.
    out = magnitude == kMost + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  } else {
    if (magnitude > kMost) return false;
    out = static_cast<std::int64_t>(magnitude);
  }
  return true;
}

// Go's time.ParseDuration.
bool ParseCompound(std::string_view s, std::int64_t& out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number allowed without a unit, with or without a sign.
  if (s == "0") {
    out = 0;
    return true;
  }
  if (s.empty()) return false;
  // This is one more than the largest int64, because the most negative span has exactly this
  // magnitude. The positive case is narrowed at the end.
  constexpr std::uint64_t kMost = std::uint64_t{1} << 63;
  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return false;
    std::uint64_t whole = 0;
    size_t i = 0;
    bool overflow = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // The check comes before the multiplication: at or below this bound, ten times whole plus a
      // digit still fits 64 unsigned bits, so the comparison after it sees a true value.
      if (whole > (kMost - 1) / 10) overflow = true;
      whole = whole * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (whole > kMost) overflow = true;
      ++i;
    }
    if (overflow) return false;
    bool hadWhole = i > 0;
    s.remove_prefix(i);
    std::uint64_t frac = 0;
    double scale = 1;
    bool hadFrac = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool fracOverflow = false;
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
        // A dropped digit leaves both frac and scale alone, so their ratio stays right and only
        // precision is lost.
        if (!fracOverflow) {
          if (frac > (kMost - 1) / 10) {
            fracOverflow = true;  // further digits are dropped, as Go does
          } else {
            frac = frac * 10 + static_cast<std::uint64_t>(s[j] - '0');
            scale *= 10;
          }
        }
        ++j;
      }
      hadFrac = j > 0;
      s.remove_prefix(j);
    }
    // Digits on one side of the point are enough, as in "1.s" and ".5s", but ".s" has none and
    // fails.
    if (!hadWhole && !hadFrac) return false;
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9')) ++u;
    // The unit runs up to the next digit or point. None at all, as in "5", fails here; in "1h 30m"
    // the unit reads as "h " with its space and matches no name below.
    if (u == 0) return false;
    std::string_view unitName = s.substr(0, u);
    s.remove_prefix(u);
    std::uint64_t unit = 0;
    if (unitName == "ns")
      unit = 1;
    else if (unitName == "us" || unitName == "\xC2\xB5s" || unitName == "\xCE\xBCs")
      unit = 1000;
    else if (unitName == "ms")
      unit = 1000000;
    else if (unitName == "s")
      unit = 1000000000;
    else if (unitName == "m")
      unit = 60ull * 1000000000;
    else if (unitName == "h")
      unit = 3600ull * 1000000000;
    else
      return false;
    // Dividing the limit by the unit tests the product before it is made, so the multiplication
    // cannot wrap.
    if (whole > kMost / unit) return false;
    whole *= unit;
    if (frac > 0) {
      // For "1.5h" frac is 5 and scale is 10, so half of 3600 seconds is added to the whole hour,
      // giving 90 minutes. Parts below a nanosecond are cut off.
      whole += static_cast<std::uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit) / scale));
      if (whole > kMost) return false;
    }
    total += whole;
    if (total > kMost) return false;
  }
  if (negative) {
    out = total == kMost ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(total);
    return true;
  }
  // A magnitude of exactly 2^63 fits only with a minus sign.
  if (total > kMost - 1) return false;
  out = static_cast<std::int64_t>(total);
  return true;
}

}  // namespace

// Missing, null and empty all come back as the same empty text, so callers cannot tell an absent
// argument from a blank one.
std::string StrArg(const json::Value& arguments, std::string_view name) {
  if (!arguments.is_object()) return "";
  auto it = arguments.find(std::string(name));
  if (it == arguments.end()) return "";
  const json::Value& v = *it;
  switch (v.type()) {
    case json::Value::value_t::string: return std::string(orvel::TrimSpace(v.get_ref<const std::string&>()));
    case json::Value::value_t::boolean: return v.get<bool>() ? "true" : "false";
    // Arguments decode as doubles, as they would into an any-valued map.
    case json::Value::value_t::number_integer: return PlainDecimal(static_cast<double>(v.get<std::int64_t>()));
    // Going through a double rounds whole numbers beyond 2^53: 9007199254740993 comes out as
    // 9007199254740992.
    case json::Value::value_t::number_unsigned: return PlainDecimal(static_cast<double>(v.get<std::uint64_t>()));
    case json::Value::value_t::number_float: return PlainDecimal(v.get<double>());
    default: return "";
  }
}

std::int64_t IntArg(const json::Value& arguments, std::string_view name, std::int64_t fallback) {
  std::int64_t out = 0;
  // A malformed or out-of-range value silently gives the fallback, never a failure. The number 90
  // and the text "90" read alike, while 2.5 and "7.5" are not integers and fall back.
  return ParseInt(StrArg(arguments, name), out) ? out : fallback;
}

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  std::int64_t ns = 0;
  // No unit of the compound notation ends in "d", so the last letter alone picks the branch. Days
  // must be a whole number, which is why "1.5d" fails.
  if (!text.empty() && text.back() == 'd') {
    std::int64_t days = 0;
    constexpr std::int64_t kDay = 24LL * 3600 * 1000000000;
    // The bounds keep the product within int64: at most 106751 days either way. A count outside
    // them falls through to the common failure below.
    if (ParseInt(text.substr(0, text.size() - 1), days) && days <= std::numeric_limits<std::int64_t>::max() / kDay &&
        days >= std::numeric_limits<std::int64_t>::min() / kDay) {
      return std::chrono::nanoseconds(days * kDay);
    }
  } else if (ParseCompound(text, ns)) {
    return std::chrono::nanoseconds(ns);
  }
  return Fail(Error::New(fmt::format("{} is not a duration: 30m, 4h or 2d", gofmt::Quote(text))));
}

}  // namespace orvel::conditions

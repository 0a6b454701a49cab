// Go's RFC 3339 forms of instants, written and read.

#include "sdk/gofmt/instant.h"

#include <ctime>
#include <limits>

namespace orvel::gofmt {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

// An instant split into whole seconds since 1970 (rounded down) and the
// nanoseconds past them.
struct Split {
  int64_t seconds;
  int64_t nanos;
};

// Division in C++ cuts toward zero, so a negative remainder is moved into the second before: -1 ns
// gives 0 and -1, then -1 and 999999999. `nanos` is thus between 0 and 999999999, which the
// callers rely on when they print it as a fraction.
Split SplitInstant(Instant t) {
  const int64_t ns = t.time_since_epoch().count();
  int64_t seconds = ns / kNanosPerSecond;
  int64_t nanos = ns % kNanosPerSecond;
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --seconds;
  }
  return {seconds, nanos};
}

// Expects 0 to 99: a negative value would give characters that are not digits, and hundreds would
// be lost.
void Append2(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

// "YYYY-MM-DDThh:mm:ss" of a count of seconds since 1970 in some zone.
void AppendCivil(std::string& out, int64_t seconds) {
  int64_t days = seconds / kSecondsPerDay;
  int64_t of_day = seconds % kSecondsPerDay;
  // Rounds down to the day as SplitInstant does to the second: -1 becomes day -1, second 86399,
  // that is 23:59:59.
  if (of_day < 0) {
    of_day += kSecondsPerDay;
    --days;
  }
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{static_cast<int>(days)}}};
  int year = static_cast<int>(date.year());
  if (year < 0) {  // as Go writes it; no Instant reaches it
    out += '-';
    year = -year;
  }
  if (year < 1000) out += year < 100 ? (year < 10 ? "000" : "00") : "0";
  out += std::to_string(year);
  out += '-';
  Append2(out, static_cast<int>(static_cast<unsigned>(date.month())));
  out += '-';
  Append2(out, static_cast<int>(static_cast<unsigned>(date.day())));
  out += 'T';
  Append2(out, static_cast<int>(of_day / 3600));
  out += ':';
  Append2(out, static_cast<int>(of_day / 60 % 60));
  out += ':';
  Append2(out, static_cast<int>(of_day % 60));
}

}  // namespace

std::string Rfc3339Nano(Instant t) {
  const Split split = SplitInstant(t);
  std::string out;
  // 19 characters of date and time, a dot, nine digits and the Z.
  out.reserve(30);
  AppendCivil(out, split.seconds);
  if (split.nanos != 0) {
    char digits[9];
    int64_t n = split.nanos;
    // Filled from the right so that leading zeros stay: 1 ns becomes 000000001. The trimming below
    // needs no lower bound, because `nanos` is not zero here and some digit stops it.
    for (int i = 8; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + n % 10);
      n /= 10;
    }
    int len = 9;
    while (digits[len - 1] == '0') --len;
    out += '.';
    out.append(digits, len);
  }
  out += 'Z';
  return out;
}

std::string Rfc3339Seconds(Instant t) {
  std::string out;
  out.reserve(20);
  AppendCivil(out, SplitInstant(t).seconds);
  out += 'Z';
  return out;
}

std::string Rfc3339LocalSeconds(Instant t) {
  const int64_t seconds = SplitInstant(t).seconds;
  const auto as_time_t = static_cast<std::time_t>(seconds);
  std::tm local{};
  // A time the C library can't convert is printed in UTC.
  if (localtime_r(&as_time_t, &local) == nullptr) return Rfc3339Seconds(t);
  const long offset = local.tm_gmtoff;
  std::string out;
  out.reserve(25);
  // `offset` counts seconds east of UTC, so adding it lets the same calendar arithmetic yield
  // local time.
  AppendCivil(out, seconds + offset);
  if (offset == 0) {
    out += 'Z';
    return out;
  }
  // Minutes, cut toward zero as Go does for zones with odd seconds.
  long zone = offset / 60;
  // The sign is taken off first, since the remainder of a negative number would be negative:
  // -12600 s is -210 minutes, written -03:30.
  if (zone < 0) {
    out += '-';
    zone = -zone;
  } else {
    out += '+';
  }
  Append2(out, static_cast<int>(zone / 60));
  out += ':';
  Append2(out, static_cast<int>(zone % 60));
  return out;
}

bool ParseRfc3339(std::string_view s, Instant& out) {
  size_t i = 0;
  const auto is_digit = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  // The helpers check the length before reading and move `i` only on success, so short input fails
  // without a read past its end.
  const auto literal = [&](char c) {
    if (i >= s.size() || s[i] != c) return false;
    ++i;
    return true;
  };
  // Exactly `n` digits at i.
  const auto fixed = [&](size_t n, int& v) {
    v = 0;
    for (size_t k = 0; k < n; ++k) {
      if (!is_digit(i + k)) return false;
      v = v * 10 + (s[i + k] - '0');
    }
    i += n;
    return true;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!fixed(4, year) || !literal('-') || !fixed(2, month) || !literal('-') || !fixed(2, day) || !literal('T')) {
    return false;
  }
  // Go's layout reads the hour with one digit or two.
  if (!is_digit(i)) return false;
  if (!fixed(is_digit(i + 1) ? 2 : 1, hour)) return false;
  if (!literal(':') || !fixed(2, minute) || !literal(':') || !fixed(2, second)) return false;
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return false;

  int64_t nanos = 0;
  // A dot with no digit after it is left in place, and the zone check below then refuses it.
  if (i + 1 < s.size() && (s[i] == '.' || s[i] == ',') && is_digit(i + 1)) {
    ++i;
    int taken = 0;
    for (; is_digit(i); ++i) {
      if (taken < 9) {  // digits past nanoseconds are cut, as Go does
        nanos = nanos * 10 + (s[i] - '0');
        ++taken;
      }
    }
    // Scales a short fraction to nanoseconds: ".25" gives 25 after two digits, then seven more
    // tens make 250000000.
    for (; taken < 9; ++taken) nanos *= 10;
  }

  int64_t offset = 0;
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else {
    // Requiring exactly six remaining characters also keeps the read of s[i + 3] in bounds.
    if (s.size() - i != 6 || (s[i] != '+' && s[i] != '-') || s[i + 3] != ':') return false;
    const bool west = s[i] == '-';
    ++i;
    int offset_hours = 0, offset_minutes = 0;
    if (!fixed(2, offset_hours) || !literal(':') || !fixed(2, offset_minutes)) return false;
    // Go's layout takes 24 hours and 60 minutes, written by some.
    if (offset_hours > 24 || offset_minutes > 60) return false;
    offset = (offset_hours * 60 + offset_minutes) * 60;
    if (west) offset = -offset;
  }
  if (i != s.size()) return false;

  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  // Catches days the month lacks, such as April 31, before the conversion to a day count.
  if (!date.ok()) return false;
  const int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
  int64_t seconds = days * kSecondsPerDay + hour * 3600 + minute * 60 + second - offset;
  // The earliest instant arrives as -9223372037 s and 145224192 ns, whose product alone would
  // overflow; as -9223372036 s and -854775808 ns it fits exactly.
  if (seconds < 0 && nanos > 0) {  // so that the earliest instants do not overflow on the way
    ++seconds;
    nanos -= kNanosPerSecond;
  }
  int64_t total = 0;
  if (__builtin_mul_overflow(seconds, kNanosPerSecond, &total) || __builtin_add_overflow(total, nanos, &total)) {
    return false;
  }
  // Assigned after the last check, which keeps `out` unchanged on failure.
  out = Instant{Nanos{total}};
  return true;
}

}  // namespace orvel::gofmt

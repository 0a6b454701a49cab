// Go's message verbs (%q, %v, time.Duration.String, time.RFC3339 forms)
// reproduced byte for byte, so texts match those the peer modules print.

#include "sdk/gofmt/gofmt.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <vector>

#include "sdk/base/runes.h"

namespace orvel::gofmt {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

void AppendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool IsValidRune(char32_t r) {
  return r <= 0x10FFFF && !(r >= 0xD800 && r <= 0xDFFF);
}

// Go's unicode.IsPrint: general categories L, M, N, P and S, and the ASCII
// space; every other space, the controls, format characters, private use
// and unassigned code points are not printable.
bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r <= 0xFF) return r >= 0xA1 && r != 0xAD;  // Latin-1: all but soft hyphen
  constexpr uint32_t kPrintable =
      U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(r)) & kPrintable) != 0;
}

void AppendHexEscape(std::string& out, char kind, uint32_t v, int digits) {
  out += '\\';
  out += kind;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kLowerHex[(v >> shift) & 0xF];
}

// strconv's appendEscapedRune for a valid rune inside `quote` quotes.
void AppendEscapedRune(std::string& out, char32_t r, char quote) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (IsPrint(r)) {
    AppendUtf8(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    AppendHexEscape(out, 'x', r, 2);
  } else if (r < 0x10000) {
    AppendHexEscape(out, 'u', r, 4);
  } else {
    AppendHexEscape(out, 'U', r, 8);
  }
}

void AppendFloat(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "+Inf" : "-Inf";
    return;
  }
  // Shortest round-trip digits, read off the scientific form
  // "[-]d[.ddd]e±dd".
  char buf[40];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  (void)ec;  // 40 bytes always hold a double in this form
  const char* p = buf;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[24];
  int nd = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[nd++] = *p;
  }
  ++p;  // 'e'
  const bool negative_exp = *p == '-';
  ++p;
  int exp = 0;
  for (; p < end; ++p) exp = exp * 10 + (*p - '0');
  if (negative_exp) exp = -exp;

  // strconv 'g' with the shortest precision decides on %e at exponent 6.
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (nd > 1) {
      out += '.';
      out.append(digits + 1, nd - 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    const int e = exp < 0 ? -exp : exp;
    if (e >= 100) out += static_cast<char>('0' + e / 100);
    out += static_cast<char>('0' + e / 10 % 10);
    out += static_cast<char>('0' + e % 10);
    return;
  }
  const int point = exp + 1;  // digits before the decimal point
  if (point > 0) {
    for (int i = 0; i < point; ++i) out += i < nd ? digits[i] : '0';
  } else {
    out += '0';
  }
  if (nd > point) {
    out += '.';
    for (int j = point; j < nd; ++j) out += j < 0 ? '0' : digits[j];
  }
}

void AppendValue(std::string& out, const json::Value& root) {
  const auto scalar = [&out](const json::Value& v) {
    switch (v.type()) {
      case json::Value::value_t::string: out += v.get_ref<const std::string&>(); break;
      case json::Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
      case json::Value::value_t::number_integer:
        AppendFloat(out, static_cast<double>(v.get<int64_t>()));
        break;
      case json::Value::value_t::number_unsigned:
        AppendFloat(out, static_cast<double>(v.get<uint64_t>()));
        break;
      case json::Value::value_t::number_float: AppendFloat(out, v.get<double>()); break;
      default: out += "<nil>"; break;  // null (and the never-decoded discarded)
    }
  };
  const auto is_container = [](const json::Value& v) {
    return v.is_array() || v.is_object() || v.is_binary();
  };
  if (!is_container(root)) {
    scalar(root);
    return;
  }
  // Walked with an explicit stack: a deeply nested value must not exhaust
  // the stack of whatever thread prints it.
  struct Frame {
    const json::Value* container;
    json::Value::const_iterator next;
    bool first;
  };
  std::vector<Frame> stack;
  const auto open = [&](const json::Value& v) {
    if (v.is_binary()) {  // a []byte prints as its numbers
      out += '[';
      bool first = true;
      for (const uint8_t b : v.get_binary()) {
        if (!first) out += ' ';
        first = false;
        out += std::to_string(b);
      }
      out += ']';
      return;
    }
    out += v.is_object() ? "map[" : "[";
    stack.push_back({&v, v.cbegin(), true});
  };
  open(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.container->cend()) {
      out += ']';
      stack.pop_back();
      continue;
    }
    if (!top.first) out += ' ';
    top.first = false;
    if (top.container->is_object()) {
      out += top.next.key();
      out += ':';
    }
    const json::Value& child = *top.next;
    ++top.next;
    if (is_container(child)) {
      open(child);  // may reallocate the stack: `top` is not used after this
    } else {
      scalar(child);
    }
  }
}

// Go's fmtFrac: the last `prec` digits of v as a fraction with trailing
// zeros dropped (no point when all are zero), written backwards from w.
int FormatFraction(char* buf, int w, uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const char digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

int FormatInt(char* buf, int w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

// An instant split into whole seconds since 1970 (rounded down) and the
// nanoseconds past them.
struct Split {
  int64_t seconds;
  int64_t nanos;
};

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

void Append2(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

// "YYYY-MM-DDThh:mm:ss" of a count of seconds since 1970 in some zone.
void AppendCivil(std::string& out, int64_t seconds) {
  int64_t days = seconds / kSecondsPerDay;
  int64_t of_day = seconds % kSecondsPerDay;
  if (of_day < 0) {
    of_day += kSecondsPerDay;
    --days;
  }
  const std::chrono::year_month_day date{
      std::chrono::sys_days{std::chrono::days{static_cast<int>(days)}}};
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

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {  // the common case
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Go reads a malformed sequence as one bad byte, escaped as such.
    const Rune d = DecodeRune(s.substr(i));
    if (d.code == U'\uFFFD' && d.width == 1) {
      AppendHexEscape(out, 'x', c, 2);
    } else {
      AppendEscapedRune(out, d.code, '"');
    }
    i += d.width;
  }
  out += '"';
  return out;
}

std::string QuoteRune(char32_t r) {
  if (!IsValidRune(r)) r = 0xFFFD;
  std::string out = "'";
  AppendEscapedRune(out, r, '\'');
  out += '\'';
  return out;
}

std::string Value(const json::Value& v) {
  std::string out;
  AppendValue(out, v);
  return out;
}

std::string Float(double d) {
  std::string out;
  AppendFloat(out, d);
  return out;
}

std::string Duration(Nanos d) {
  // Go's time.Duration.format, right to left into a buffer.
  char buf[32];
  int w = sizeof buf;
  const int64_t count = d.count();
  const bool negative = count < 0;
  uint64_t u = static_cast<uint64_t>(count);
  if (negative) u = ~u + 1;  // also right for the least int64
  constexpr uint64_t kSecond = 1'000'000'000;
  if (u < kSecond) {
    // Below a second the unit shrinks: 1.2ms, 3.5µs, 7ns.
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) return "0s";
    if (u < 1'000) {
      buf[--w] = 'n';
    } else if (u < 1'000'000) {
      prec = 3;
      buf[--w] = '\xB5';  // U+00B5 micro sign, as two bytes
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = FormatFraction(buf, w, u, prec);
    w = FormatInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = FormatFraction(buf, w, u, 9);
    w = FormatInt(buf, w, u % 60);  // u is whole seconds now
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = FormatInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = FormatInt(buf, w, u);
      }
    }
  }
  if (negative) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

std::string Rfc3339Nano(Instant t) {
  const Split split = SplitInstant(t);
  std::string out;
  out.reserve(30);
  AppendCivil(out, split.seconds);
  if (split.nanos != 0) {
    char digits[9];
    int64_t n = split.nanos;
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
  if (localtime_r(&as_time_t, &local) == nullptr) return Rfc3339Seconds(t);
  const long offset = local.tm_gmtoff;
  std::string out;
  out.reserve(25);
  AppendCivil(out, seconds + offset);
  if (offset == 0) {
    out += 'Z';
    return out;
  }
  // Minutes, cut toward zero as Go does for zones with odd seconds.
  long zone = offset / 60;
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
  if (!fixed(4, year) || !literal('-') || !fixed(2, month) || !literal('-') || !fixed(2, day) ||
      !literal('T')) {
    return false;
  }
  // Go's layout reads the hour with one digit or two.
  if (!is_digit(i)) return false;
  if (!fixed(is_digit(i + 1) ? 2 : 1, hour)) return false;
  if (!literal(':') || !fixed(2, minute) || !literal(':') || !fixed(2, second)) return false;
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return false;

  int64_t nanos = 0;
  if (i + 1 < s.size() && (s[i] == '.' || s[i] == ',') && is_digit(i + 1)) {
    ++i;
    int taken = 0;
    for (; is_digit(i); ++i) {
      if (taken < 9) {  // digits past nanoseconds are cut, as Go does
        nanos = nanos * 10 + (s[i] - '0');
        ++taken;
      }
    }
    for (; taken < 9; ++taken) nanos *= 10;
  }

  int64_t offset = 0;
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else {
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

  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return false;
  const int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
  int64_t seconds = days * kSecondsPerDay + hour * 3600 + minute * 60 + second - offset;
  if (seconds < 0 && nanos > 0) {  // so that the earliest instants do not overflow on the way
    ++seconds;
    nanos -= kNanosPerSecond;
  }
  int64_t total = 0;
  if (__builtin_mul_overflow(seconds, kNanosPerSecond, &total) ||
      __builtin_add_overflow(total, nanos, &total)) {
    return false;
  }
  out = Instant{Nanos{total}};
  return true;
}

}  // namespace orvel::gofmt

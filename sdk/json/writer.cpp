// The system's JSON output form. nlohmann-json's own dump sorts keys but
// neither escapes "<", ">", "&" nor writes numbers in ECMAScript's form, so
// the output is written here from the value's parts.
#include "sdk/json/writer.h"

#include "sdk/base/runes.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace orvel::json {

namespace {

// Turns a JSON value, or a single key, string or double, into compact text appended to the
// caller's string. WriteTo walks the value and calls itself for elements and members, handing
// numbers down so that one choice holds at every depth. Keys and strings share WriteString and
// thus the same escapes, while floats go through WriteDouble. No state is kept between calls; the
// comma between members rests on the flag passed to WriteKey.
constexpr char kHex[] = "0123456789abcdef";

template <typename Int>
void AppendInteger(std::string& out, Int n) {
  // The longest 64-bit integers take 20 characters, sign included, so to_chars has room enough.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, static_cast<size_t>(res.ptr - buf));
}

void AppendU(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

// Bytes that are written as they stand: printable ASCII but for the quote,
// the backslash and the three HTML characters.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  // 0x7F counts as plain too; bytes from 0x80 up stay false so that WriteString decodes them as
  // runes.
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<size_t>(c)] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) plain[c] = false;
  return plain;
}();

}  // namespace

void WriteString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // A run of plain bytes goes at once.
    size_t run = i;
    while (run < s.size() && kPlain[static_cast<unsigned char>(s[run])]) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      // The run may have ended the string, and s[i] below needs a byte to read.
      if (i == s.size()) break;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: AppendU(out, c);  // "<", ">", "&" and the other control bytes
      }
      ++i;
      continue;
    }
    Rune r = DecodeRune(s.substr(i));
    size_t n = r.width;
    // Width 1 tells an invalid byte from a real U+FFFD, which takes three bytes and is copied as
    // it stands. Moving on by one byte lets decoding resume right after the bad one.
    if (r.code == U'\uFFFD' && n == 1) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) break JavaScript string literals.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      // The 0xFE mask lets both A8 and A9 through; the difference from A8, 0 or 1, picks 2028 or
      // 2029.
      AppendU(out, 0x2028 + (static_cast<unsigned char>(s[i + 2]) - 0xA8));
    } else {
      out.append(s.data() + i, n);
    }
    i += n;
  }
  out += '"';
}

std::string Quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  WriteString(out, s);
  return out;
}

void WriteDouble(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Negative zero compares equal to 0 as well, so it is written without its sign.
  if (d == 0) {
    out += '0';
    return;
  }
  // Shortest round-trip digits in scientific form: "-d.ddde+XX".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  // from_chars takes a minus sign but no plus, so a "+" is skipped first: "e+03" reads as 3,
  // "e-07" as -7.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
  int k = static_cast<int>(digits.size());
  int n = exp10 + 1;  // position of the decimal point relative to the digits
  // Whole numbers: 1500 is 1.5e+03, so the digits are "15", k is 2, n is 4, and two zeros are
  // added.
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    // The point falls inside the digits: 12.5 has digits "125" and n 2, giving "12", ".", "5".
    out.append(digits, 0, static_cast<size_t>(n));
    out += '.';
    out.append(digits, static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    // Small fractions: 0.00015 has digits "15" and n -3, so three zeros follow the point.
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    // Exponent form: 1.5e-7 has n -6, just outside the branch above, and n - 1 restores the
    // exponent -7.
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += n - 1 >= 0 ? '+' : '-';
    out += std::to_string(std::abs(n - 1));
  }
}

void WriteKey(std::string& out, std::string_view key, bool& first) {
  if (!first) out += ',';
  // Cleared here, so a caller passes the same flag for all members of one object and sets it to
  // true once.
  first = false;
  WriteString(out, key);
  out += ':';
}

void WriteTo(std::string& out, const Value& v, Numbers numbers) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded: out += "null"; break;
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Value::value_t::number_integer:
      // Integers above 2^53 may change: 9007199254740993 becomes 9007199254740992. Small ones look
      // the same, as WriteDouble adds no point to whole numbers.
      if (numbers == Numbers::AsDoubles) {
        WriteDouble(out, static_cast<double>(v.get<std::int64_t>()));
      } else {
        AppendInteger(out, v.get<std::int64_t>());
      }
      break;
    case Value::value_t::number_unsigned:
      if (numbers == Numbers::AsDoubles) {
        WriteDouble(out, static_cast<double>(v.get<std::uint64_t>()));
      } else {
        AppendInteger(out, v.get<std::uint64_t>());
      }
      break;
    case Value::value_t::number_float: WriteDouble(out, v.get<double>()); break;
    case Value::value_t::string: WriteString(out, v.get_ref<const std::string&>()); break;
    // JSON has no form for raw bytes, so null keeps the text valid.
    case Value::value_t::binary: out += "null"; break;
    case Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        WriteTo(out, e, numbers);
      }
      out += ']';
      break;
    }
    case Value::value_t::object: {
      // nlohmann's object is a std::map<std::string, ...>: iteration is in
      // bytewise key order already.
      out += '{';
      bool first = true;
      for (const auto& [key, e] : v.items()) {
        WriteKey(out, key, first);
        WriteTo(out, e, numbers);
      }
      out += '}';
      break;
    }
  }
}

std::string Write(const Value& v, Numbers numbers) {
  std::string out;
  WriteTo(out, v, numbers);
  return out;
}

}  // namespace orvel::json

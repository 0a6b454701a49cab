// Go's "%v" of decoded JSON values and of float64s.

#include "sdk/gofmt/value.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace orvel::gofmt {
namespace {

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
      case json::Value::value_t::number_integer: AppendFloat(out, static_cast<double>(v.get<int64_t>())); break;
      case json::Value::value_t::number_unsigned: AppendFloat(out, static_cast<double>(v.get<uint64_t>())); break;
      case json::Value::value_t::number_float: AppendFloat(out, v.get<double>()); break;
      default: out += "<nil>"; break;  // null (and the never-decoded discarded)
    }
  };
  const auto is_container = [](const json::Value& v) { return v.is_array() || v.is_object() || v.is_binary(); };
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

}  // namespace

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

}  // namespace orvel::gofmt

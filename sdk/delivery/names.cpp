// Name checks and the escaping of module names into key parts.
#include "sdk/delivery/names.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "sdk/gofmt/gofmt.h"

namespace orvel::delivery {

namespace {

// Checks names and turns module names into key parts and back. ModuleKeyPart validates a dotted
// name and passes it to EscapeName. ParseModuleKeyPart runs CheckName and UnescapeName, then
// writes the name again and compares, which keeps names and parts one to one. Both directions
// share standsUnescaped, so they agree on which bytes stay bare.
constexpr char kHexDigits[] = "0123456789abcdef";

// '=' is missing here because it opens an escape. The byte is unsigned, so values from 0x80 up
// fall outside the ranges and get escaped.
bool standsUnescaped(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' || c == '_';
}

// Uppercase digits give -1, so =2E is refused and each byte has a single escaped spelling.
int lowerHexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

Error CheckName(std::string_view kind, std::string_view name) {
  static const RE2 nameOK("[-/_=a-zA-Z0-9]+");
  if (name.empty()) return Error::New(fmt::format("delivery: the {} name is empty", kind));
  if (!RE2::FullMatch(name, nameOK)) {
    return Error::New(
        fmt::format("delivery: the {} name {} holds a dot, a wildcard, whitespace or a character a key refuses", kind,
                    gofmt::Quote(name)));
  }
  return Error();
}

std::string EscapeName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if (standsUnescaped(c)) {
      out += ch;
    } else {
      out += '=';
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 0xF];
    }
  }
  return out;
}

Result<std::string> UnescapeName(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  for (size_t i = 0; i < part.size(); ++i) {
    auto c = static_cast<unsigned char>(part[i]);
    if (c == '=') {
      // An escape takes three bytes. In app=2 the '=' is at 3 and two bytes remain, so part[i + 2]
      // would lie past the end.
      if (part.size() - i < 3) {
        return Fail(Error::New(fmt::format("delivery: {} ends in an incomplete escape", gofmt::Quote(part))));
      }
      int high = lowerHexValue(static_cast<unsigned char>(part[i + 1]));
      int low = lowerHexValue(static_cast<unsigned char>(part[i + 2]));
      if (high < 0 || low < 0) {
        return Fail(Error::New(fmt::format("delivery: {} holds a malformed escape {}", gofmt::Quote(part),
                                           gofmt::Quote(part.substr(i, 3)))));
      }
      out += static_cast<char>(high * 16 + low);
      // Skips the two digits; the loop's own step passes the '='.
      i += 2;
      continue;
    }
    if (!standsUnescaped(c)) {
      return Fail(Error::New(fmt::format("delivery: {} holds {}, which a key part escapes", gofmt::Quote(part),
                                         gofmt::QuoteRune(static_cast<char32_t>(c)))));
    }
    out += static_cast<char>(c);
  }
  return out;
}

Result<std::string> ModuleKeyPart(std::string_view module) {
  static const RE2 moduleNameOK(R"([-/_a-zA-Z0-9]+(?:\.[-/_a-zA-Z0-9]+)*)");
  if (module.empty()) return Fail(Error::New("delivery: the module name is empty"));
  if (!RE2::FullMatch(module, moduleNameOK)) {
    return Fail(Error::New(fmt::format(
        "delivery: the module name {} holds a wildcard, whitespace, '=', an empty part between dots or a character a key refuses",
        gofmt::Quote(module))));
  }
  return EscapeName(module);
}

Result<std::string> ParseModuleKeyPart(std::string_view part) {
  if (Error err = CheckName("module", part)) return Fail(err);
  auto name = UnescapeName(part);
  if (!name) return Fail(name.error());
  // Catches escapes that decode but are not canonical: ap=70p gives app, which is written app, and
  // =2eweb gives .web, which ModuleKeyPart refuses.
  auto written = ModuleKeyPart(*name);
  if (!written || *written != part) {
    return Fail(Error::New(
        fmt::format("delivery: the module part {} is not a module name as a key writes it", gofmt::Quote(part))));
  }
  return name;
}

}  // namespace orvel::delivery

// Parsing and checking of call addresses; every refusal text is made here.
#include "sdk/calladdress/calladdress.h"

#include <fmt/format.h>

#include "sdk/gofmt/gofmt.h"

namespace orvel::calladdress {

namespace {

using gofmt::Quote;

constexpr std::string_view kSeatPrefix = "seat:";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The bus's wildcards and blanks can never be inside a subject token.
bool holdsWildcardOrBlank(std::string_view s) {
  for (char c : s) {
    if (c == '*' || c == '>' || isBlank(c)) return true;
  }
  return false;
}

bool isToken(std::string_view s) {
  return !s.empty() && s.find('.') == std::string_view::npos && !holdsWildcardOrBlank(s);
}

// A tool may hold inner dots: the runtime's subject for it ends in the tool's
// own name, dots and all.
bool isTool(std::string_view s) {
  return !s.empty() && s.front() != '.' && s.back() != '.' && !holdsWildcardOrBlank(s);
}

Error tokenError(std::string_view key, std::string_view part) {
  return Error::New(
      fmt::format("{}: {} is not one subject token (no '.', '*', '>' or space)", Quote(key), Quote(part)));
}

Error toolError(std::string_view key, std::string_view tool) {
  return Error::New(fmt::format("{}: {} is not one subject token (no '*', '>' or space)", Quote(key), Quote(tool)));
}

struct Cut {
  std::string_view target;
  std::string_view node;
};

// Cuts the key at its first "@" and checks the node after it, if any.
Result<Cut> cutNode(std::string_view key) {
  std::size_t at = key.find('@');
  if (at == std::string_view::npos) return Cut{key, {}};
  Cut cut{key.substr(0, at), key.substr(at + 1)};
  if (cut.node.find('@') != std::string_view::npos) {
    return Fail(Error::New(fmt::format("{} holds more than one '@': a key names at most one machine", Quote(key))));
  }
  if (Error err = CheckNode(cut.node)) {
    return Fail(Error::Wrap(Quote(key), err));
  }
  return cut;
}

// Splits at the first "."; false when there is none or either side is empty.
bool splitAtDot(std::string_view s, std::string_view& left, std::string_view& right) {
  std::size_t dot = s.find('.');
  if (dot == std::string_view::npos) return false;
  left = s.substr(0, dot);
  right = s.substr(dot + 1);
  return !left.empty() && !right.empty();
}

Result<Address> parseTarget(std::string_view key, std::string_view target, std::string_view node) {
  Address a;
  std::string_view left, right;
  if (target.starts_with(kSeatPrefix)) {
    if (!splitAtDot(target.substr(kSeatPrefix.size()), left, right)) {
      return Fail(Error::New(fmt::format("{} names no seat and verb (seat:<seat>.<verb>)", Quote(key))));
    }
    if (!isToken(left)) return Fail(tokenError(key, left));
    if (!isToken(right)) return Fail(tokenError(key, right));
    a.Seat = left;
    a.Verb = right;
  } else {
    if (!splitAtDot(target, left, right)) {
      return Fail(
          Error::New(fmt::format("{} is not <module>.<tool>, and does not start seat:<seat>.<verb>", Quote(key))));
    }
    if (!isToken(left)) return Fail(tokenError(key, left));
    if (!isTool(right)) return Fail(toolError(key, right));
    a.Module = left;
    a.Tool = right;
  }
  a.Node = node;
  return a;
}

}  // namespace

Result<Address> Parse(std::string_view key) {
  Result<Cut> cut = cutNode(key);
  if (!cut) return Fail(cut.error());
  return parseTarget(key, cut->target, cut->node);
}

Error CheckOwn(std::string_view key) {
  Result<Cut> cut = cutNode(key);
  if (!cut) return cut.error();
  if (cut->target.starts_with(kSeatPrefix) || cut->target.find('.') != std::string_view::npos) {
    Result<Address> parsed = parseTarget(key, cut->target, cut->node);
    return parsed ? Error() : parsed.error();
  }
  if (!isToken(cut->target)) return tokenError(key, cut->target);
  return Error();
}

Error CheckNode(std::string_view node) {
  if (isToken(node) && node.find('@') == std::string_view::npos) return Error();
  return Error::New(
      fmt::format("{} is not a node name (one subject token: no '.', '*', '>', '@' or space)", Quote(node)));
}

}  // namespace orvel::calladdress

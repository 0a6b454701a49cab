// Fuzz target of call addresses: any text is parsed and checked. An address
// that parses is written back from its parts to the very same text, its
// parts obey the token rules, and a module may ask it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "sdk/calladdress/calladdress.h"

using namespace orvel;
using fuzz::Require;

namespace {

bool HasAny(std::string_view part, std::string_view bytes) {
  return part.find_first_of(bytes) != std::string_view::npos;
}

constexpr std::string_view kBlanks = " \t\r\n";

// An empty part is no token, nor is one with a dot, a wildcard or a blank: "a-b" passes, "a.b" and
// "" do not. "@" is left to the callers, which test for it apart.
bool Token(std::string_view part) { return !part.empty() && !HasAny(part, ".*>") && !HasAny(part, kBlanks); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view key = fuzz::AsText(data, size);
  std::string keyText(key);
  Error own = calladdress::CheckOwn(key);
  Error node = calladdress::CheckNode(key);
  // An Error is true when it carries a refusal, so this branch runs for a text that passed.
  if (!node) {
    Require(Token(key) && !HasAny(key, "@"), "a node that passes is one token without '@'", key);
  }
  auto parsed = calladdress::Parse(key);
  if (!parsed) {
    Require(!parsed.error().text().empty(), "a refusal says why", key);
    return 0;
  }
  const calladdress::Address& a = *parsed;
  Require(!own, "an address that parses may be asked", key, own.text());
  std::string back;
  // Either part is enough to choose the seat form, so half a pair lands here and fails on its
  // empty token.
  if (!a.Seat.empty() || !a.Verb.empty()) {
    Require(a.Module.empty() && a.Tool.empty(), "one form only", key);
    Require(Token(a.Seat) && Token(a.Verb) && !HasAny(a.Seat, "@") && !HasAny(a.Verb, "@"),
            "a seat and a verb are tokens", key);
    back = "seat:" + a.Seat + "." + a.Verb;
  } else {
    Require(Token(a.Module) && !HasAny(a.Module, "@"), "a module is a token", key);
    // The module holds no dot, so the first dot is the split: "m.a.b" is module "m" and tool
    // "a.b".
    Require(!a.Tool.empty() && !HasAny(a.Tool, "*>@") && !HasAny(a.Tool, kBlanks) && a.Tool.front() != '.' &&
                a.Tool.back() != '.',
            "a tool is a token that may hold inner dots", key);
    back = a.Module + "." + a.Tool;
  }
  // An empty node adds no "@", so "m.t@" read as having no node would fail the comparison below.
  if (!a.Node.empty()) {
    Require(!calladdress::CheckNode(a.Node), "the node of an address passes alone", key);
    back += "@" + a.Node;
  }
  Require(back == keyText, "an address is its parts joined again", back, key);
  return 0;
}

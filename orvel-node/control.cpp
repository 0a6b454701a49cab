// Parsing of orvel-node's control lines.
#include "orvel-node/control.h"

#include <fmt/format.h>

namespace orvel::node {

namespace {

// What may follow one verb. ParseCommand checks a line against its row alone, so a new verb needs
// a row in kShapes and a place in the list that the unknown-command error spells out.
struct Shape {
  std::string_view verb;
  int words;       // words after the verb
  bool json;       // a JSON text follows them
  bool jsonNeeded;
  std::string_view usage;
};

constexpr Shape kShapes[] = {
    {"call", 1, true, false, "call <tool> [<json-args>]"},
    {"caller", 1, false, false, "caller <name>"},
    {"put", 2, true, true, "put <state> <key> <json>"},
    {"delete", 2, false, false, "delete <state> <key>"},
    {"get", 2, false, false, "get <state> <key>"},
    {"keys", 1, false, false, "keys <state>"},
    {"publish", 1, true, true, "publish <topic> <json>"},
    {"refuse", 2, true, true, "refuse <method> <count> <text>"},
    {"refuse-every", 2, true, true, "refuse-every <method> <n> <text>"},
    {"refused", 0, false, false, "refused"},
    {"quit", 0, false, false, "quit"},
};

// CR counts as blank so that a line that ended in CR LF and was split at the LF parses like any
// other.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
  return s;
}

// The next word of `s`, which loses it.
std::string_view Word(std::string_view& s) {
  // When only blanks are left the word comes out empty, which ParseCommand takes as a missing
  // word.
  s = TrimLeft(s);
  std::size_t end = 0;
  while (end < s.size() && !Blank(s[end])) ++end;
  std::string_view w = s.substr(0, end);
  s.remove_prefix(end);
  return w;
}

}  // namespace

// Takes the line apart from the left: the verb, the number of words its shape asks for, then all
// that is left as the text. Neither that text nor a count among the words is checked for its form
// here.
Result<std::optional<Command>> ParseCommand(std::string_view line) {
  std::string_view rest = TrimRight(TrimLeft(line));
  if (rest.empty() || rest.front() == '#') return std::optional<Command>();
  Command c;
  c.verb = Word(rest);
  const Shape* shape = nullptr;
  for (const Shape& s : kShapes) {
    if (s.verb == c.verb) shape = &s;
  }
  if (shape == nullptr) {
    return Fail(Error::New(fmt::format(
        "{} is not a command (call, caller, put, delete, get, keys, publish, refuse, refuse-every, refused, quit)",
        c.verb)));
  }
  for (int i = 0; i < shape->words; ++i) {
    std::string_view w = Word(rest);
    if (w.empty()) return Fail(Error::New(fmt::format("usage: {}", shape->usage)));
    c.words.emplace_back(w);
  }
  // Blanks inside the text stay: "refuse m 3 a  b" gives the words m and 3 and the text "a  b".
  rest = TrimLeft(rest);
  if (!shape->json && !rest.empty()) return Fail(Error::New(fmt::format("usage: {}", shape->usage)));
  // Of the shapes that take a text only "call" may go without, so "call demo.echo" passes with an
  // empty one.
  if (shape->jsonNeeded && rest.empty()) return Fail(Error::New(fmt::format("usage: {}", shape->usage)));
  c.json = std::string(rest);
  return std::optional<Command>(std::move(c));
}

}  // namespace orvel::node

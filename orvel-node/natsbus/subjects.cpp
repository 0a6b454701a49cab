// The NATS subjects of topics, patterns and asks.
#include "orvel-node/natsbus/subjects.h"

#include <fmt/format.h>

#include "sdk/gofmt/quote.h"

namespace orvel::node::natsbus {

namespace {

// Translates topics, patterns and asks into NATS subjects, and reads ask subjects back. CheckTopic
// and SubjectsOf both start with CheckParts, so an empty part or a blank fails before wildcards
// are looked at. AskSubject and ParseAskSubject must agree on the token order and on the escaping
// of ToolToken and ToolOfToken, and ServedAnywhere and ServedOn on the number of tokens. No state
// is shared.
constexpr std::string_view kAsk = "orvel.ask.";
constexpr std::string_view kAskOn = "orvel.ask-on.";

// Empty parts are kept, which CheckParts and ParseAskSubject rely on: "" gives one empty token and
// "a." gives "a" and "". The tokens are views, so the text behind `s` must outlive them.
std::vector<std::string_view> Tokens(std::string_view s) {
  std::vector<std::string_view> out;
  while (true) {
    std::size_t dot = s.find('.');
    out.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    // Reached only when a dot was found: npos + 1 would wrap to 0 and the loop would never end.
    s.remove_prefix(dot + 1);
  }
}

bool HasBlank(std::string_view s) { return s.find_first_of(" \t\r\n") != std::string_view::npos; }

// The parts a caller is proven by: a bus user name's token.
bool CallerToken(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

Error CheckParts(std::string_view what, std::string_view text) {
  if (text.empty()) return Error::New(fmt::format("{} is empty", what));
  if (HasBlank(text))
    return Error::New(fmt::format("the {} {} holds a blank, which no bus subject holds", what, gofmt::Quote(text)));
  for (std::string_view t : Tokens(text)) {
    if (t.empty()) {
      return Error::New(
          fmt::format("the {} {} has an empty part, and the bus delivers a topic with an empty part to "
                      "nobody",
                      what, gofmt::Quote(text)));
    }
  }
  return Error();
}

std::string Join(const std::vector<std::string_view>& tokens, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += '.';
    // As the last token, NATS would read ">" as one or more tokens, while the pattern means
    // exactly one; so "a.>" becomes "a.*".
    out += tokens[i] == ">" ? std::string_view("*") : tokens[i];
  }
  return out;
}

bool AnyTokens(std::string_view t) { return t == "#" || t == "**"; }

}  // namespace

bool NameToken(std::string_view name) { return CallerToken(name); }

Error CheckTopic(std::string_view topic) {
  if (Error err = CheckParts("topic", topic)) return err;
  for (std::string_view t : Tokens(topic)) {
    if (t == "*" || t == ">") {
      return Error::New(
          fmt::format("the topic {} has a wildcard part: an event is published on a whole topic", gofmt::Quote(topic)));
    }
  }
  return Error();
}

bool Reserved(std::string_view topic) {
  // The prefixes end in a dot, so "orvel.asker.x" stays free for events; the two bare names
  // therefore need comparisons of their own.
  return topic.starts_with(kAsk) || topic.starts_with(kAskOn) || topic == "orvel.ask" || topic == "orvel.ask-on" ||
         topic.starts_with("_INBOX.");
}

Result<std::vector<std::string>> SubjectsOf(std::string_view pattern) {
  if (Error err = CheckParts("pattern", pattern)) return Fail(err);
  auto tokens = Tokens(pattern);
  std::size_t cut = 0;
  while (cut < tokens.size() && !AnyTokens(tokens[cut])) ++cut;
  if (cut == tokens.size()) return std::vector<std::string>{Join(tokens, cut)};
  std::string prefix = Join(tokens, cut);
  // ">" must end a NATS subject, so parts after the cut are lost: "a.#.c" gives "a.>", which also
  // brings in topics like "a.b".
  std::vector<std::string> out{prefix.empty() ? std::string(">") : prefix + ".>"};
  // The bare prefix, when every part after it may stand for no part at all.
  bool bare = !prefix.empty();
  // ">" needs at least one token, so "a.>" misses the topic "a". "a.#.**" adds "a"; "a.#.c" does
  // not, since "c" needs a token.
  for (std::size_t i = cut; bare && i < tokens.size(); ++i) bare = AnyTokens(tokens[i]);
  if (bare) out.push_back(prefix);
  return out;
}

std::string ToolToken(std::string_view tool) {
  std::string out;
  for (char c : tool) {
    // Escaping "%" as well keeps the way back unambiguous: a tool named "%2E" travels as "%252E"
    // and is not read back as ".".
    if (c == '%') {
      out += "%25";
    } else if (c == '.') {
      out += "%2E";
    } else {
      out += c;
    }
  }
  return out;
}

Result<std::string> ToolOfToken(std::string_view token) {
  std::string out;
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] != '%') {
      out += token[i];
      continue;
    }
    // At the end of the token this is shorter than two characters and matches neither code, so a
    // trailing "%" is refused, as is the lower-case "%2e".
    std::string_view code = token.substr(i + 1, 2);
    if (code == "25") {
      out += '%';
    } else if (code == "2E") {
      out += '.';
    } else {
      return Fail(
          Error::New(fmt::format("{} is not a tool's token: a '%' stands only before 25 or 2E", gofmt::Quote(token))));
    }
    i += 2;
  }
  if (out.empty()) return Fail(Error::New("a tool's token is empty"));
  return out;
}

Result<std::string> AskSubject(std::string_view module, std::string_view tool, std::string_view node,
                               std::string_view askingNode, std::string_view askingModule) {
  // A dot in either name would shift the last two tokens, from which ParseAskSubject takes the
  // caller.
  if (!CallerToken(askingNode) || !CallerToken(askingModule)) {
    return Fail(
        Error::New(fmt::format("{}.{} cannot be proven as a caller: a caller's node and module are made of "
                               "ASCII letters, digits, '_' and '-'",
                               askingNode, askingModule)));
  }
  if (node.empty()) return fmt::format("{}{}.{}.{}.{}", kAsk, module, ToolToken(tool), askingNode, askingModule);
  return fmt::format("{}{}.{}.{}.{}.{}", kAskOn, node, module, ToolToken(tool), askingNode, askingModule);
}

// The wildcards stand for tool, asking node and asking module. One "*" is enough for the tool
// because ToolToken leaves no dot in it.
std::string ServedAnywhere(std::string_view module) { return fmt::format("{}{}.*.*.*", kAsk, module); }
std::string ServedOn(std::string_view node, std::string_view module) {
  return fmt::format("{}{}.{}.*.*.*", kAskOn, node, module);
}
std::string QueueOf(std::string_view module) { return fmt::format("{}{}", kAsk, module); }

Result<AskedBy> ParseAskSubject(std::string_view subject) {
  auto refused = [&] {
    return Fail(
        Error::New(fmt::format("the ask's subject {} does not name a tool and its caller", gofmt::Quote(subject))));
  };
  auto t = Tokens(subject);
  AskedBy out;
  std::size_t at = 0;
  // The exact counts make the indexes below valid: `at` is the module, then come the tool, the
  // asking node and the asking module, with at + 3 the last token in both forms.
  if (t.size() == 6 && t[0] == "orvel" && t[1] == "ask") {
    at = 2;
  } else if (t.size() == 7 && t[0] == "orvel" && t[1] == "ask-on" && !t[2].empty()) {
    out.node = std::string(t[2]);
    at = 3;
  } else {
    return refused();
  }
  if (t[at].empty() || !CallerToken(t[at + 2]) || !CallerToken(t[at + 3])) return refused();
  auto tool = ToolOfToken(t[at + 1]);
  if (!tool) return refused();
  out.module = std::string(t[at]);
  out.tool = std::move(*tool);
  out.caller = fmt::format("{}.{}", t[at + 2], t[at + 3]);
  return out;
}

}  // namespace orvel::node::natsbus

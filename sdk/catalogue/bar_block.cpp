// Checking bar blocks against the kinds of block and their options.
#include "sdk/catalogue/bar_block.h"

#include <fmt/format.h>

#include <cmath>
#include <set>
#include <string_view>

#include "sdk/catalogue/tables.h"
#include "sdk/gofmt/gofmt.h"

namespace orvel::catalogue {
namespace {

// Judges one JSON block against the table of kinds in GlobalTables and words each problem found.
// Small readers at the top look up members, decode UTF-8 and test values; BarBlockProblems uses
// them in a fixed sequence and stops early when a later step would have nothing to work on.
// BarBlockReads looks at the same members on its own and does not rely on the block having passed
// the check. BarBlockShape ties both functions to the field names and examples. This set must
// agree with the field list spelled out in the unknown-field message.
const std::set<std::string, std::less<>> kBlockFields = {"bar", "place", "order", "shows", "options"};

// The member `key` of an object, or null when absent or not an object.
const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  // Points into the object, so it holds only while that object lives unchanged. A member that is
  // present but null gives a pointer, not nullptr: "options": null is reported as not an object,
  // while a block without options passes.
  return found == object.end() ? nullptr : &*found;
}

// Decodes one UTF-8 rune at `i` and steps past it; a byte that does not
// begin a whole rune counts as one rune that is not white space.
char32_t nextRune(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  // The number of bytes that follow the lead byte, read from its high bits, or -1 for a byte that
  // cannot begin a rune. 0xE3 matches the 0xE0 pattern and gives 2.
  int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
  if (extra == 0) {
    ++i;
    return lead;
  }
  // The last byte needed sits at i + extra and must lie inside the text. With only E3 80 left at i
  // = 0, 0 + 2 >= 2 holds, so the rune is cut short and just one byte is passed over.
  if (extra < 0 || i + extra >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  // Keeps the payload bits of the lead byte: five, four or three for one, two or three following
  // bytes. For E3 80 80 the value goes 3, 0xC0, 0x3000, which isSpace counts as white space.
  char32_t r = lead & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      // Steps past the lead byte alone, so the byte that broke the sequence is read again as a
      // possible start.
      ++i;
      return 0xFFFD;
    }
    r = (r << 6) | (byte(i + k) & 0x3F);
  }
  i += extra + 1;
  return r;
}

// White space as Unicode counts it (what Go's strings.TrimSpace removes).
bool isSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return r >= 0x2000 && r <= 0x200A;
  }
}

// True for the empty text, which is why an empty option is refused like a blank one. The loop ends
// because nextRune moves i forward by at least one byte on every path.
bool onlySpace(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (!isSpace(nextRune(s, i))) return false;
  }
  return true;
}

// "nothing", "a", "a or b", "a, b or c".
std::string oneOf(const std::map<std::string, BarOption>& options) {
  if (options.empty()) return "nothing";
  std::string out;
  std::size_t i = 0;
  for (const auto& [name, option] : options) {
    // With three names, the second gets a comma (1 + 1 is not 3) and the last gets " or " (2 + 1
    // is 3). With two names, the second already gets " or ".
    if (i > 0) out += i + 1 == options.size() ? " or " : ", ";
    out += name;
    ++i;
  }
  return out;
}

std::string kindsList(const BarShows& shows) {
  std::string out;
  for (const auto& [kind, options] : shows) {
    if (!out.empty()) out += ", ";
    out += kind;
  }
  return out;
}

bool wholeSeconds(const json::Value& v) {
  if (!v.is_number()) return false;
  double d = v.get<double>();
  // Works on the value, not on how it was written: 1.0 passes, 1.5 fails because its floor is 1,
  // and both ends of the range are allowed.
  return std::floor(d) == d && d >= 1 && d <= 86400;
}

}  // namespace

Shape BarBlockShape() {
  // Lays the given members over a common base, so each example states only what sets it apart.
  auto block = [](json::Value rest) {
    json::Value b{{"bar", "bottom"}, {"place", "status"}};
    b.update(rest);
    return b;
  };
  return Shape{
      .Places = {{"bar", {"bottom", "top"}}, {"place", {"resources", "status"}}},
      .Order = "order",
      .Check = BarBlockProblems,
      .Examples =
          {
              block({{"shows", "battery"}}),
              block({{"shows", "battery"}, {"options", {{"device", "BAT0"}}}}),
              block({{"shows", "command"}, {"options", {{"command", "echo \"a line\""}, {"interval", 5}}}}),
              block({{"shows", "state"}, {"options", {{"state", "power.draw"}}}}),
              block({{"shows", "state"}, {"options", {{"state", "power.draw"}, {"key", "a-machine"}}}}),
          },
      .Reads = BarBlockReads,
      .Text = true,
  };
}

std::vector<std::string> BarBlockProblems(const json::Value& block) {
  std::vector<std::string> problems;
  if (block.is_object()) {
    for (const auto& [field, value] : block.items()) {
      if (!kBlockFields.contains(field)) {
        problems.push_back(
            fmt::format("a block has no field {}; it has bar, place, order, shows and options", gofmt::Quote(field)));
      }
    }
  }

  const BarShows& shows = GlobalTables().barShows;
  const json::Value* shown = member(block, "shows");
  // A missing kind and one that is not text both become the empty text and take the unknown-kind
  // path below. The message there prints the member itself, so 5 appears as 5 and an absent one as
  // <nil>.
  std::string kind = shown != nullptr && shown->is_string() ? shown->get<std::string>() : "";
  auto kindOptions = shows.find(kind);
  if (kindOptions == shows.end()) {
    problems.push_back(fmt::format("a block shows {}; it shows one of {}",
                                   shown != nullptr ? gofmt::Value(*shown) : std::string("<nil>"), kindsList(shows)));
    // The options can only be judged against a known kind, so nothing after this point applies;
    // unknown fields found earlier are still returned.
    return problems;
  }
  const auto& takes = kindOptions->second;

  const json::Value* options = member(block, "options");
  if (options != nullptr && !options->is_object()) {
    problems.push_back("a block's options are an object");
    // Also skips the search for required options: a state block whose options are "x" gets this
    // one problem, not a second about the missing state.
    return problems;
  }

  if (options != nullptr) {
    for (const auto& [name, value] : options->items()) {
      auto option = takes.find(name);
      if (option == takes.end()) {
        problems.push_back(
            fmt::format("a {} block has no option {}; it takes {}", kind, gofmt::Quote(name), oneOf(takes)));
      } else if (option->second.kind == "text") {
        // The type test must come first, since get_ref needs a value that really is a string.
        if (!value.is_string() || onlySpace(value.get_ref<const std::string&>())) {
          problems.push_back(fmt::format("a {} block's {} is text", kind, name));
        }
      } else if (option->second.kind == "seconds" && !wholeSeconds(value)) {
        problems.push_back(fmt::format("a {} block's {} is a whole number of seconds from 1 to 86400", kind, name));
      }
    }
  }

  // Walks what the kind takes, not what was given, so absences show up. It tests presence only: an
  // interval of 0 is reported once, above, while a command block without options gets two problems
  // here.
  for (const auto& [name, option] : takes) {
    if (option.required && (options == nullptr || !options->contains(name))) {
      problems.push_back(fmt::format("a {} block needs the option {}", kind, name));
    }
  }
  return problems;
}

std::vector<StateRead> BarBlockReads(const json::Value& block) {
  const json::Value* shown = member(block, "shows");
  if (shown == nullptr || !shown->is_string() || *shown != "state") return {};
  const json::Value* options = member(block, "options");
  if (options == nullptr || !options->is_object()) return {};
  const json::Value* state = member(*options, "state");
  // Only the empty state is turned away. A state of one space gives a read here, although
  // BarBlockProblems reports it.
  if (state == nullptr || !state->is_string() || state->get_ref<const std::string&>().empty()) return {};
  const json::Value* key = member(*options, "key");
  return {StateRead{
      .Read = state->get<std::string>(),
      .Key = key != nullptr && key->is_string() ? key->get<std::string>() : std::string(),
  }};
}

}  // namespace orvel::catalogue

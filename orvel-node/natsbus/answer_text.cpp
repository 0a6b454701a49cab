// A tool's answer made readable for an operator.
#include "orvel-node/natsbus/answer_text.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "sdk/json/value.h"

namespace orvel::node::natsbus {

namespace {

// A member that is missing or not a string reads as empty text, so an incomplete condition still
// gets its line instead of making the whole answer fail.
std::string Str(const json::Value& v, const char* name) {
  auto it = v.find(name);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "urgent  disk.node-a.full - the disk is full, silenced by operator.alice"
std::string ConditionLine(const json::Value& c) {
  // Severity is padded to seven characters, the length of "warning", so the keys line up below
  // each other: "urgent" gets one blank of padding before the separating one.
  std::string line = fmt::format("{:<7} {} - {}", Str(c, "severity"), Str(c, "key"), Str(c, "summary"));
  auto silenced = c.find("silenced");
  if (silenced != c.end() && silenced->is_object()) line += fmt::format(", silenced by {}", Str(*silenced, "by"));
  return line;
}

}  // namespace

std::string AnswerText(std::string_view answer) {
  auto v = json::Parse(answer);
  if (!v) return std::string(answer);
  auto list = v->is_object() ? v->find("conditions") : v->end();
  if (v->is_object() && list != v->end() && list->is_array()) {
    std::vector<const json::Value*> conditions;
    // The pointers lead into `v`, which stays unchanged until the text is built. One element that
    // is not an object sends the whole answer to the indented form, so it is shown rather than
    // skipped.
    for (const auto& c : *list) {
      if (!c.is_object()) return v->dump(2) + "\n";
      conditions.push_back(&c);
    }
    // Urgent first; otherwise in the order the tool gave.
    std::stable_sort(conditions.begin(), conditions.end(), [](const json::Value* x, const json::Value* y) {
      // Two urgent conditions compare false both ways, and so do two others, which leaves them
      // equal for the stable sort.
      return Str(*x, "severity") == "urgent" && Str(*y, "severity") != "urgent";
    });
    // Without an integer "open", the number of listed conditions stands in for it.
    auto open = v->find("open");
    std::string out = fmt::format("{} open\n", open != v->end() && open->is_number_integer()
                                                   ? open->get<std::int64_t>()
                                                   : static_cast<std::int64_t>(conditions.size()));
    for (const auto* c : conditions) out += ConditionLine(*c) + "\n";
    return out;
  }
  return v->dump(2) + "\n";
}

}  // namespace orvel::node::natsbus

// A tool's answer made readable for an operator.
#include "orvel-node/natsbus/answer_text.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

namespace orvel::node::natsbus {

namespace {

using Row = std::vector<std::string>;

// A cell's text with every C0 and C1 control character and DEL a space.
std::string Cell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      out += ' ';
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // In UTF-8 the C1 characters are the byte 0xc2 followed by 0x80 to 0x9f. The pair becomes
      // one space, so its second byte is skipped; other pairs, such as 0xc2 0xa9, are kept.
      out += ' ';
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The rows under their header, each column as wide as its widest cell and
// two spaces apart; the last column is not padded.
std::string Table(const Row& header, const std::vector<Row>& rows) {
  std::vector<std::size_t> width(header.size(), 0);
  auto measure = [&](const Row& r) {
    for (std::size_t i = 0; i < r.size() && i < width.size(); ++i) width[i] = std::max(width[i], r[i].size());
  };
  measure(header);
  for (const auto& r : rows) measure(r);
  std::string out;
  auto line = [&](const Row& r) {
    std::string l;
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (i + 1 < r.size()) {
        // `width` has one entry for each header cell, so a row must not have more cells than the
        // header. When the last cell is empty, the padding written here is trimmed again below.
        l += fmt::format("{:<{}}  ", r[i], width[i]);
      } else {
        l += r[i];
      }
    }
    while (!l.empty() && l.back() == ' ') l.pop_back();
    out += l + "\n";
  };
  line(header);
  for (const auto& r : rows) line(r);
  return out;
}

std::string Str(const json::Value& v, const char* name) {
  auto it = v.find(name);
  // A missing member and one that is not a string both read as empty. Text passes through Cell, so
  // a newline in an answer cannot break a table row.
  return it != v.end() && it->is_string() ? Cell(it->get<std::string>()) : std::string();
}

std::string Number(const json::Value& v, const char* name) {
  auto it = v.find(name);
  if (it == v.end() || !it->is_number_integer()) return "-";
  // Unsigned values are read as such, because one above the signed 64-bit maximum would otherwise
  // come out negative.
  return it->is_number_unsigned() ? std::to_string(it->get<std::uint64_t>()) : std::to_string(it->get<std::int64_t>());
}

// An instant to the second, "-" when absent or the zero instant:
// 2027-01-03T18:31:07.200277285Z reads 2027-01-03T18:31:07Z.
std::string When(const json::Value& v, const char* name) {
  std::string t = Str(v, name);
  if (t.empty() || t.starts_with("0001-01-01T00:00:00")) return "-";
  // The date and time to the second fill the first 19 characters, so a fraction's dot is at index
  // 19. For ".200277285Z" `end` stops at 29 and ten characters go, which leaves the "Z" or an
  // offset in place.
  if (t.size() > 19 && t[19] == '.') {
    std::size_t end = 20;
    while (end < t.size() && t[end] >= '0' && t[end] <= '9') ++end;
    t.erase(19, end - 19);
  }
  return t;
}

bool AllObjects(const json::Value& list) {
  // An empty list passes too, so an answer with no conditions still reads "0 open" instead of
  // falling through to JSON.
  return list.is_array() && std::all_of(list.begin(), list.end(), [](const json::Value& e) { return e.is_object(); });
}

// The list member `name` of an object answer, when it is a list of objects.
const json::Value* ListOf(const json::Value& v, const char* name) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(name);
  // The pointer leads into `v`, so it is good only while the parsed answer lives. A null result
  // lets AnswerText try the next shape.
  return it != v.end() && AllObjects(*it) ? &*it : nullptr;
}

std::string Plural(std::size_t n, const char* one, const char* many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// "urgent  disk.node-a.full  2027-01-03T18:31:07Z  the disk is full (silenced by operator.alice until ...)"
std::string Conditions(const json::Value& answer, const json::Value& list, const json::Value& arguments) {
  std::vector<const json::Value*> conditions;
  for (const auto& c : list) conditions.push_back(&c);
  // Urgent first; otherwise in the order the tool gave.
  std::stable_sort(conditions.begin(), conditions.end(), [](const json::Value* x, const json::Value* y) {
    // Two conditions that are both urgent, or both not, compare as equal, and the stable sort then
    // leaves them in their order.
    return Str(*x, "severity") == "urgent" && Str(*y, "severity") != "urgent";
  });
  auto open = answer.find("open");
  const std::size_t shown = conditions.size();
  // The tool's own total may exceed the rows it gave; without one, the rows are counted.
  const std::int64_t all =
      open != answer.end() && open->is_number_integer() ? open->get<std::int64_t>() : static_cast<std::int64_t>(shown);
  bool filtered = false;
  if (arguments.is_object()) {
    for (const char* f : {"scope", "severity", "machine"}) filtered = filtered || arguments.contains(f);
  }
  // Two rows with an "open" of 5 read "2 shown of 5 open", and five read "5 open". With a filter
  // among the arguments, whatever its value, even five of five reads "5 shown of 5 open", so a
  // filtered list is not taken for the full one.
  const bool some = filtered || static_cast<std::int64_t>(shown) != all;
  std::string out = some ? fmt::format("{} shown of {} open\n", shown, all) : fmt::format("{} open\n", all);
  if (conditions.empty()) return out;
  std::vector<Row> rows;
  for (const auto* c : conditions) {
    std::string summary = Str(*c, "summary");
    auto silenced = c->find("silenced");
    if (silenced != c->end() && silenced->is_object()) {
      summary += fmt::format(" (silenced by {} until {})", Str(*silenced, "by"), When(*silenced, "until"));
    }
    rows.push_back({Str(*c, "severity"), Str(*c, "key"), When(*c, "raised"), summary});
  }
  return out + Table({"SEVERITY", "KEY", "RAISED", "SUMMARY"}, rows);
}

// One transition a row; the detail is why, else what it was, else the summary.
std::string History(const json::Value& events, const std::string& countLine) {
  std::string out = countLine + "\n";
  if (events.empty()) return out;
  std::vector<Row> rows;
  for (const auto& e : events) {
    std::string detail = Str(e, "why");
    // With a "was" of "warning" and a summary of "disk full", the detail reads "was warning - disk
    // full".
    if (detail.empty() && !Str(e, "was").empty()) detail = "was " + Str(e, "was") + " - " + Str(e, "summary");
    if (detail.empty()) detail = Str(e, "summary");
    rows.push_back({When(e, "at"), Str(e, "change"), Str(e, "severity"), Str(e, "key"), detail});
  }
  return out + Table({"AT", "CHANGE", "SEVERITY", "KEY", "DETAIL"}, rows);
}

std::string Held(const json::Value& held, const json::Value& answer) {
  std::string out = fmt::format("{} held\n", held.size());
  if (!held.empty()) {
    std::vector<Row> rows;
    for (const auto& h : held) {
      rows.push_back({Str(h, "key"), Str(h, "module"), Str(h, "node"), Str(h, "version"), When(h, "since")});
    }
    out += Table({"KEY", "MODULE", "NODE", "VERSION", "SINCE"}, rows);
  }
  std::string bounds;
  if (auto it = answer.find("bounds"); it != answer.end() && it->is_array()) {
    for (const auto& b : *it) {
      // Entries that are not strings are skipped. "a" and "b" read "bounds: a, b"; the line is
      // written even when nothing is held, with "none" for no bounds.
      if (b.is_string()) bounds += (bounds.empty() ? "" : ", ") + Cell(b.get<std::string>());
    }
  }
  return out + "bounds: " + (bounds.empty() ? "none" : bounds) + "\n";
}

std::string Views(const json::Value& views) {
  std::string out = Plural(views.size(), "first view", "first views") + "\n";
  if (views.empty()) return out;
  std::vector<Row> rows;
  for (const auto& s : views) {
    auto raised = s.find("raised");
    rows.push_back({Str(s, "owner") + "." + Str(s, "state"), Number(s, "revision"), Number(s, "keys"),
                    When(s, "asked"), When(s, "answered"), Number(s, "asks"), Number(s, "by-hand"),
                    raised != s.end() && raised->is_boolean() && raised->get<bool>() ? "raised" : "-",
                    Str(s, "error")});
  }
  return out + Table({"STATE", "REVISION", "KEYS", "ASKED", "ANSWERED", "ASKS", "BY HAND", "CONDITION", "ERROR"},
                     rows);
}

bool IsHistory(const json::Value& list) {
  // This holds for an empty list as well, so for a bare empty list AnswerText goes by the tool's
  // name instead.
  return std::all_of(list.begin(), list.end(), [](const json::Value& e) { return e.contains("change"); });
}

}  // namespace

// The answer's shape picks the layout, and the first match wins. Text that does not parse is
// returned unchanged, and JSON of an unknown shape is printed indented, so no answer is lost.
std::string AnswerText(std::string_view answer, const Asked& asked) {
  auto v = json::Parse(answer);
  if (!v) return std::string(answer);
  if (const auto* list = ListOf(*v, "conditions")) return Conditions(*v, *list, asked.arguments);
  // An empty history is told by the tool asked, a full one by its events.
  const bool history = asked.tool == "conditions_history" || asked.tool.ends_with(".conditions_history");
  // This is the bare list form. An empty list from any other tool goes on to the JSON print at the
  // end.
  if (AllObjects(*v) && (v->empty() ? history : IsHistory(*v))) {
    return History(*v, Plural(v->size(), "transition", "transitions") + ", newest first");
  }
  // Here the member's name already tells a history, so an empty list needs no look at the tool.
  // Three events with a "days" of 7 are headed "3 transitions in the last 7 days, oldest first".
  if (const auto* events = ListOf(*v, "history"); events != nullptr && IsHistory(*events)) {
    auto days = v->find("days");
    std::string since = days != v->end() && days->is_number_integer()
                            ? fmt::format(" in the last {} days", days->get<std::int64_t>())
                            : std::string();
    return History(*events, Plural(events->size(), "transition", "transitions") + since + ", oldest first");
  }
  if (const auto* held = ListOf(*v, "held")) return Held(*held, *v);
  if (const auto* views = ListOf(*v, "views")) return Views(*views);
  return v->dump(2) + "\n";
}

}  // namespace orvel::node::natsbus

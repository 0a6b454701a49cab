// Reformatted: a JSON text laid out anew, refused when names collide.
#include "fuzz/check.h"

#include <cstdlib>
#include <set>
#include <vector>

#include "sdk/json/raw.h"
#include "sdk/json/value.h"
#include "sdk/json/writer.h"

namespace orvel::fuzz {

namespace {

std::string FoldedAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

std::optional<std::string> Reformatted(std::string_view text) {
  // The names of each object still open, folded.
  std::vector<std::set<std::string>> open;
  bool collides = false;
  auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    switch (event) {
      case nlohmann::json::parse_event_t::object_start: open.emplace_back(); break;
      case nlohmann::json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case nlohmann::json::parse_event_t::key:
        if (!open.empty() && !open.back().insert(FoldedAscii(parsed.get<std::string>())).second) collides = true;
        break;
      default: break;
    }
    return true;
  };
  std::string valid = json::ReplaceInvalidUtf8(text);
  json::Value v = nlohmann::json::parse(valid, watch, /*allow_exceptions=*/false);
  // nlohmann-json takes a NUL byte for the end of the text; in JSON it is an
  // error wherever it stands.
  if (v.is_discarded() || collides || text.find('\0') != std::string_view::npos) return std::nullopt;
  return json::Write(v);
}

}  // namespace orvel::fuzz

// Joining the pages of the conditions list.
#include "orvel-node/natsbus/list_pages.h"

#include "sdk/json/decode.h"
#include "sdk/json/raw.h"
#include "sdk/json/writer.h"

namespace orvel::node::natsbus {

bool ListsConditions(std::string_view module, std::string_view tool, const json::Value& arguments) {
  if (module != "orvel-conditions" || (tool != "conditions" && tool != "orvel-conditions.conditions")) return false;
  if (!arguments.is_object()) return false;
  auto text = [&](const char* name) -> std::string {
    auto it = arguments.find(name);
    if (it == arguments.end()) return "";
    return it->is_string() ? it->get<std::string>() : json::Write(*it);
  };
  return text("key").empty() && text("history") != "true";
}

Result<std::optional<std::string>> NextPage(std::string_view answer) {
  auto page = json::RawObject::Split(answer);
  if (!page) return Fail(page.error());
  auto next = page->FindExact("next");
  if (!next) return std::optional<std::string>();
  auto text = json::DecodeString(*next);
  if (!text) return Fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

Result<std::string> JoinPages(const std::vector<std::string>& pages) {
  if (pages.size() == 1) return pages.front();
  std::string conditions = "[";
  std::vector<json::RawObject> split;
  for (const std::string& text : pages) {
    auto page = json::RawObject::Split(text);
    if (!page) return Fail(page.error());
    auto list = page->FindExact("conditions");
    if (!list) return Fail(Error::New("a page of the conditions list holds no conditions"));
    std::string_view inner = json::TrimBlanks(*list);
    if (inner.size() < 2 || inner.front() != '[' || inner.back() != ']') {
      return Fail(Error::New("a page's conditions are not a list"));
    }
    inner = json::TrimBlanks(inner.substr(1, inner.size() - 2));
    if (!inner.empty()) {
      if (conditions.size() > 1) conditions += ',';
      conditions += inner;
    }
    split.push_back(std::move(*page));
  }
  conditions += ']';
  std::string out = "{";
  bool first = true;
  for (const auto& m : split.back().members()) {
    if (m.key == "next") continue;
    json::WriteKey(out, m.key, first);
    out += m.key == "conditions" ? std::string_view(conditions) : split.back().Exact(m.raw);
  }
  out += '}';
  return out;
}

}  // namespace orvel::node::natsbus

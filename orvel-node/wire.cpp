// Texts of the runtime's lines, params and results, and the decoding of a
// module's lines and answers.
#include "orvel-node/wire.h"

#include <fmt/format.h>

#include "sdk/json/decode.h"
#include "sdk/json/value.h"
#include "sdk/json/writer.h"

namespace orvel::node {

namespace {

constexpr std::string_view kProtocolVersion = "2025-03-26";

}  // namespace

std::string InitializeParams() {
  return fmt::format(
      R"({{"capabilities":{{}},"clientInfo":{{"name":"orvel-node","version":"1"}},"protocolVersion":{}}})",
      json::Quoted(kProtocolVersion));
}

std::string ToolsCallParams(std::string_view tool, std::string_view arguments, std::string_view caller) {
  std::string p = "{";
  bool first = true;
  if (!caller.empty()) {
    json::WriteKey(p, "_meta", first);
    p += "{\"orvel/caller\":" + json::Quoted(caller) + "}";
  }
  if (!arguments.empty() && !json::IsNullOrEmpty(arguments)) {
    json::WriteKey(p, "arguments", first);
    p += arguments;
  }
  json::WriteKey(p, "name", first);
  json::WriteString(p, tool);
  p += '}';
  return p;
}

std::string ChangeParams(std::string_view watch, std::string_view state, const Change& c) {
  std::string p = fmt::format(R"({{"change":{{"current":{},"key":{},"op":{},"revision":{},"state":{})",
                              c.Current ? "true" : "false", json::Quoted(c.Key), json::Quoted(c.Op), c.Revision,
                              json::Quoted(state));
  if (c.Op == "put") p += ",\"value\":" + (c.Value.empty() ? std::string("null") : c.Value);
  p += "},\"watch\":" + json::Quoted(watch) + "}";
  return p;
}

std::string EventParams(std::string_view topic, std::string_view body,
                        const std::map<std::string, std::string>& headers, std::string_view node) {
  std::string p = "{\"envelope\":{\"body\":";
  p += body.empty() ? std::string_view("null") : body;
  if (!headers.empty()) p += ",\"headers\":" + json::Write(json::Value(headers));
  p += ",\"key\":" + json::Quoted(topic) + ",\"node\":" + json::Quoted(node) + "}}";
  return p;
}

std::string EntryResult(const StoredEntry& entry) {
  return fmt::format(R"({{"key":{},"revision":{},"value":{}}})", json::Quoted(entry.Key), entry.Revision, entry.Value);
}

std::string KeysResult(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (const std::string& k : keys) {
    if (out.size() > 1) out += ',';
    json::WriteString(out, k);
  }
  return out + "]";
}

std::string RevisionResult(std::uint64_t revision) { return fmt::format(R"({{"revision":{}}})", revision); }

std::optional<CallAnswer> DecodeToolAnswer(std::string_view result) {
  auto obj = json::RawObject::Split(result);
  if (!obj) return std::nullopt;
  CallAnswer out;
  if (json::Member(*obj, "isError", out.isError)) return std::nullopt;
  auto content = obj->Find("content");
  if (!content || json::KindOf(*content) != json::Kind::Array) return std::nullopt;
  auto entries = json::RawArray::Split(*content);
  if (!entries) return std::nullopt;
  if (!entries->elements().empty()) {
    auto first = json::RawObject::Split(entries->elements().front());
    if (!first || json::Member(*first, "text", out.text)) return std::nullopt;
  }
  return out;
}

std::vector<std::string> DecodeToolNames(std::string_view result) {
  std::vector<std::string> names;
  auto obj = json::RawObject::Split(result);
  if (!obj) return names;
  auto tools = obj->Find("tools");
  if (!tools || json::KindOf(*tools) != json::Kind::Array) return names;
  auto list = json::RawArray::Split(*tools);
  if (!list) return names;
  for (std::string_view t : list->elements()) {
    auto tobj = json::RawObject::Split(t);
    std::string name;
    if (tobj && !json::Member(*tobj, "name", name)) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace orvel::node

// Texts of the runtime's lines, params and results, and the decoding of a
// module's lines and answers.
#include "orvel-node/wire.h"

#include <fmt/format.h>

#include "sdk/json/decode.h"
#include "sdk/json/value.h"
#include "sdk/json/writer.h"
#include "sdk/wire/bus.h"
#include "sdk/wire/state.h"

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
  wire::ChangeParams p;
  p.Change.Current = c.Current;
  p.Change.Key = c.Key;
  p.Change.Op = c.Op;
  p.Change.Revision = c.Revision;
  p.Change.State = state;
  // Only a "put" carries a value, null when it has none.
  if (c.Op == "put") p.Change.Value = c.Value.empty() ? std::string("null") : c.Value;
  p.Watch = watch;
  return wire::EncodeChangeParams(p);
}

std::string EventParams(std::string_view topic, std::string_view body,
                        const std::map<std::string, std::string>& headers, std::string_view node) {
  wire::EventParams p;
  p.Envelope = wire::Envelope{std::string(body), headers, std::string(topic), std::string(node)};
  return wire::EncodeEventParams(p);
}

std::string EntryResult(const StoredEntry& entry) {
  return wire::EncodeEntry(wire::StateEntry{entry.Key, entry.Revision, entry.Value});
}

std::string KeysResult(const std::vector<std::string>& keys) { return wire::EncodeKeys(keys); }

std::string RevisionResult(std::uint64_t revision) { return wire::EncodeWritten(wire::Written{revision}); }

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

// The runtime's params and results made from its own types, and a module's
// answers read into them, all through the wire's records.
#include "orvel-node/wire.h"

#include "sdk/json/decode.h"
#include "sdk/wire/bus.h"
#include "sdk/wire/state.h"
#include "sdk/wire/tools.h"

namespace orvel::node {

std::string InitializeParams() {
  return wire::EncodeInitializeParams({"{}", wire::PeerInfo{"orvel-node", "1"}, std::string(wire::kProtocolVersion)});
}

std::string ToolsCallParams(std::string_view tool, std::string_view arguments, std::string_view caller) {
  wire::ToolsCallParams p;
  // An empty caller leaves Meta unset, which is different from sending a caller with an empty
  // name.
  if (!caller.empty()) p.Meta = wire::CallerMeta{std::string(caller)};
  if (!json::IsNullOrEmpty(arguments)) p.Arguments = arguments;
  p.Name = tool;
  return wire::EncodeToolsCall(p);
}

std::string ChangeParams(std::string_view watch, std::string_view state, const Change& c) {
  wire::ChangeParams p;
  p.Change.Current = c.Current;
  p.Change.Key = c.Key;
  p.Change.Op = c.Op;
  p.Change.Revision = c.Revision;
  // The name comes from the parameter and not from the change, so the module sees the state under
  // the name it used itself.
  p.Change.State = state;
  // Only a "put" carries a value, null when it has none.
  if (c.Op == "put") p.Change.Value = c.Value.empty() ? std::string("null") : c.Value;
  p.Watch = watch;
  return wire::EncodeChangeParams(p);
}

std::string EventParams(std::string_view topic, std::string_view body,
                        const std::map<std::string, std::string>& headers, std::string_view node) {
  wire::EventParams p;
  // The fields are filled by position, body first and topic third, unlike this function's own
  // parameters; swapping two of the strings would still compile.
  p.Envelope = wire::Envelope{std::string(body), headers, std::string(topic), std::string(node)};
  return wire::EncodeEventParams(p);
}

std::string EntryResult(const StoredEntry& entry) {
  return wire::EncodeEntry(wire::StateEntry{entry.Key, entry.Revision, entry.Value});
}

std::string KeysResult(const std::vector<std::string>& keys) { return wire::EncodeKeys(keys); }

std::string RevisionResult(std::uint64_t revision) { return wire::EncodeWritten(wire::Written{revision}); }

std::optional<CallAnswer> DecodeToolAnswer(std::string_view result) {
  auto r = wire::DecodeToolResult(result);
  // None means the result could not be decoded; a failure the tool itself reported still returns
  // an answer, with isError set.
  if (!r) return std::nullopt;
  CallAnswer out;
  // Entries after the first are dropped, and a result without content gives an empty text, not a
  // failure.
  if (!r->Content.empty()) out.text = std::move(r->Content.front().Text);
  out.isError = r->IsError;
  return out;
}

// The wire:: qualifier is essential: without it the call would find this function and recurse.
std::vector<std::string> DecodeToolNames(std::string_view result) { return wire::DecodeToolNames(result); }

}  // namespace orvel::node

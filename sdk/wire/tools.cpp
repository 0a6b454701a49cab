// The handshake's and the tool calls' records, their Fields, and the two
// paths of a call kept by hand.
#include "sdk/wire/tools.h"

#include "sdk/json/decode.h"
#include "sdk/json/record_writer.h"
#include "sdk/json/writer.h"
#include "sdk/wire/read.h"

namespace orvel::wire {

using json::Omit;
using json::RecordOf;

// V is handed each member's wire name with its field. The order of the calls is the order of the
// written members, so a new member must go in at its sorted place.
template <class V, RecordOf<PeerInfo> R>
void Fields(V& v, R& r) {
  v.Text("name", r.Name);
  v.Text("version", r.Version);
}

template <class V, RecordOf<InitializeParams> R>
void Fields(V& v, R& r) {
  v.RawValue("capabilities", r.Capabilities);
  v.Record("clientInfo", r.ClientInfo);
  v.Text("protocolVersion", r.ProtocolVersion);
}

template <class V, RecordOf<InitializeResult> R>
void Fields(V& v, R& r) {
  v.RawValue("capabilities", r.Capabilities);
  v.Text("protocolVersion", r.ProtocolVersion);
  v.Record("serverInfo", r.ServerInfo);
}

// Nothing is omitted here: a tool without a description is still listed with "description":"".
template <class V, RecordOf<ListedTool> R>
void Fields(V& v, R& r) {
  v.Text("description", r.Description);
  v.RawValue("inputSchema", r.InputSchema);
  v.Text("name", r.Name);
}

template <class V, RecordOf<ToolsList> R>
void Fields(V& v, R& r) {
  v.Records("tools", r.Tools);
}

// ReadToolsCall looks this name up by hand, so a change here must be made there too.
template <class V, RecordOf<CallerMeta> R>
void Fields(V& v, R& r) {
  v.Text("orvel/caller", r.Caller);
}

// "_meta" comes first because an underscore sorts before the lowercase letters. The name has no
// Omit, so a call carries it even when the other two are left out.
template <class V, RecordOf<ToolsCallParams> R>
void Fields(V& v, R& r) {
  v.Record("_meta", r.Meta, Omit::WhenEmpty);
  v.RawValue("arguments", r.Arguments, Omit::WhenEmpty);
  v.Text("name", r.Name);
}

template <class V, RecordOf<Content> R>
void Fields(V& v, R& r) {
  v.Text("text", r.Text);
  v.Text("type", r.Type);
}

// ToolAnswerLine spells out these members and Content's by hand; a change to either must be
// repeated there.
template <class V, RecordOf<ToolResult> R>
void Fields(V& v, R& r) {
  v.Records("content", r.Content);
  v.Truth("isError", r.IsError, Omit::WhenEmpty);
}

std::string EncodeInitializeParams(const InitializeParams& p) { return json::EncodeRecord(p); }
std::string EncodeInitializeResult(const InitializeResult& r) { return json::EncodeRecord(r); }
std::string EncodeToolsList(const ToolsList& list) { return json::EncodeRecord(list); }

std::vector<std::string> DecodeToolNames(std::string_view result) {
  std::vector<std::string> names;
  auto obj = json::RawObject::Split(result);
  if (!obj) return names;
  auto tools = obj->Find("tools");
  if (!tools || json::KindOf(*tools) != json::Kind::Array) return names;
  auto list = json::RawArray::Split(*tools);
  if (!list) return names;
  for (std::string_view t : list->elements()) {
    auto entry = json::RawObject::Split(t);
    ListedTool tool;
    // ReadRecord gives an error that tests true on failure, hence the negation. From {"name":"a"},
    // {"name":7}, 5, {"name":"b"} the names are a and b: 5 does not split and 7 is not a text.
    if (entry && !ReadRecord(*entry, tool)) names.push_back(std::move(tool.Name));
  }
  return names;
}

std::string EncodeToolsCall(const ToolsCallParams& p) { return json::EncodeRecord(p); }

namespace {

// On false the call may be half filled, with Name already set; ReadToolsCall discards it.
bool readCall(const json::RawObject& params, ToolsCallRead& call) {
  if (json::Member(params, "name", call.Name)) return false;
  // A null counts as no arguments and the call stands, while an array or a text does not split as
  // an object and refuses the whole call.
  if (auto a = params.Find("arguments"); a && !json::IsNullOrEmpty(*a)) {
    auto split = params.SplitMember(*a);
    if (!split) return false;
    call.Arguments = std::move(*split);
  }
  if (auto me = params.FindExact("_meta"); me && !json::IsNullOrEmpty(*me)) {
    auto meta = params.SplitMember(*me);
    if (!meta) return false;
    // Taken undecoded, so a text caller keeps its quotes. A "_meta" without this member leaves
    // Caller unset and the call still reads.
    call.Caller = meta->FindExact("orvel/caller");
  }
  return true;
}

}  // namespace

ToolsCallRead ReadToolsCall(const Result<json::RawObject>& params) {
  // One named result, made where the caller holds it.
  ToolsCallRead call;
  // For {"name":"m.t","arguments":[1]} the name is read before the arguments fail. Starting over
  // keeps a refused call from naming a tool.
  if (params && !readCall(*params, call)) call = ToolsCallRead{};
  return call;
}

std::string EncodeToolResult(const ToolResult& r) { return json::EncodeRecord(r); }

std::optional<ToolResult> DecodeToolResult(std::string_view result) {
  auto obj = json::RawObject::Split(result);
  if (!obj) return std::nullopt;
  auto content = obj->Find("content");
  // The list must be there but may be empty: {"content":[]} is a result with no entries, {} is
  // none.
  if (!content || json::KindOf(*content) != json::Kind::Array) return std::nullopt;
  ToolResult r;
  if (ReadRecord(*obj, r)) return std::nullopt;
  return r;
}

std::string ToolAnswerLine(std::string_view id, std::string_view text, bool isError) {
  // The frame takes at most 87 bytes, quotes included, or 91 with null for an empty id, which
  // leaves the 96 below a little room besides the eighth of the text kept for escapes.
  std::string line;
  // Room for the frame and a few escapes, so the line is allocated once.
  line.reserve(text.size() + text.size() / 8 + id.size() + 96);
  line += "{\"id\":";
  // The id is already JSON and goes in as it stands; a text id must bring its own quotes.
  line += id.empty() ? std::string_view("null") : id;
  line += ",\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":";
  json::WriteString(line, text);
  // A success leaves "isError" out instead of writing false, as the record does.
  line += isError ? ",\"type\":\"text\"}],\"isError\":true}}" : ",\"type\":\"text\"}]}}";
  return line;
}

}  // namespace orvel::wire

// The messages of the handshake and of tool calls: the runtime's
// "initialize" and a module's answer to it, a module's "tools/list" answer,
// and "tools/call" with its proven caller and the tool's answer. Each is a
// record on the record codec; its members are written in sorted order.
//
// Two paths are kept by hand here, where the session's speed is at the
// pipe's bound (every tool call takes both): ReadToolsCall takes a call's
// members from its line's one reading, keeping the arguments split for
// the tool, and ToolAnswerLine writes the whole answer line into one
// allocation. tools_test.cpp holds both to the records they stand for.
//
// Plain data and pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/base/error.h"
#include "sdk/json/raw.h"

namespace orvel::wire {

// The protocol both ends speak.
inline constexpr std::string_view kProtocolVersion = "2025-03-26";

// A program named in the handshake.
struct PeerInfo {
  std::string Name;     // "name"
  std::string Version;  // "version"
};

// The params of "initialize": the runtime's greeting.
struct InitializeParams {
  json::Raw Capabilities;       // "capabilities", raw JSON
  PeerInfo ClientInfo;          // "clientInfo"
  std::string ProtocolVersion;  // "protocolVersion"
};
std::string EncodeInitializeParams(const InitializeParams& p);

// A module's result to "initialize".
struct InitializeResult {
  json::Raw Capabilities;       // "capabilities", raw JSON
  std::string ProtocolVersion;  // "protocolVersion"
  PeerInfo ServerInfo;          // "serverInfo"
};
std::string EncodeInitializeResult(const InitializeResult& r);

// One tool in a module's "tools/list" result.
struct ListedTool {
  std::string Description;  // "description"
  json::Raw InputSchema;    // "inputSchema", raw JSON
  std::string Name;         // "name"
};
struct ToolsList {
  std::vector<ListedTool> Tools;  // "tools"
};
std::string EncodeToolsList(const ToolsList& list);
// The names in a "tools/list" result, in order: an entry that does not read
// is passed over, so that one odd entry hides none of the others.
std::vector<std::string> DecodeToolNames(std::string_view result);

// The "_meta" of a "tools/call": the bus user the runtime proved.
struct CallerMeta {
  std::string Caller;  // "orvel/caller"
};
// The params of "tools/call".
struct ToolsCallParams {
  std::optional<CallerMeta> Meta;  // "_meta"; absent when no caller was proven
  json::Raw Arguments;             // "arguments", an object's raw JSON; absent when empty
  std::string Name;                // "name"
};
std::string EncodeToolsCall(const ToolsCallParams& p);

// A call as the module's session takes it, from params split with their
// line. Params that do not read (not an object, a name that is not a text,
// arguments or "_meta" that are not objects) give an empty call, one that
// names no tool.
struct ToolsCallRead {
  std::string Name;
  // The argument object, split from the line's reading; none when absent or
  // null.
  std::optional<json::RawObject> Arguments;
  // The raw text of "_meta" "orvel/caller", both taken by their exact names
  // only (never a look-alike name of other letter case): the caller is the
  // session's to judge. It points into the line's reading.
  std::optional<std::string_view> Caller;
};
ToolsCallRead ReadToolsCall(const Result<json::RawObject>& params);

// One entry of a tool's answer.
struct Content {
  std::string Text;  // "text"
  std::string Type;  // "type": "text"
};
// The result of "tools/call".
struct ToolResult {
  std::vector<wire::Content> Content;  // "content"
  bool IsError = false;                // "isError"; absent when false
};
std::string EncodeToolResult(const ToolResult& r);
// The first entry's text and whether the tool failed; none when the result
// holds no list of content or does not read.
std::optional<ToolResult> DecodeToolResult(std::string_view result);

// The whole answer line to "tools/call" of id `id` (raw JSON, null when
// empty): a result of one text entry `text`, failed when `isError`.
std::string ToolAnswerLine(std::string_view id, std::string_view text, bool isError);

}  // namespace orvel::wire

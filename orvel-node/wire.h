// The runtime's side of the wire: the params of its own requests and the
// results of the modules' requests made from the runtime's own types, and
// the answers of a module read into them. The messages themselves are
// defined once, in sdk/wire, for both ends; nothing here writes or reads a
// member by hand.
//
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvel-node/state_backend.h"
#include "sdk/json/raw.h"
#include "sdk/wire/codes.h"
#include "sdk/wire/line.h"

namespace orvel::node {

// The error codes the runtime answers with (sdk/wire/codes.h).
using wire::kCodeChanged;
using wire::kCodeFailed;
using wire::kCodeInvalidParams;
using wire::kCodeNoMethod;

// The frame of a line (sdk/wire/line.h).
using wire::DecodeLine;
using wire::ErrorLine;
using wire::Line;
using wire::RequestLine;
using wire::ResultLine;
using wire::RpcError;

// ---- Params of the runtime's own requests

// "initialize": the runtime's greeting.
std::string InitializeParams();
// "tools/call" of `tool` with the argument object `arguments` (raw JSON;
// empty or null for none), proven as `caller` (empty: no "_meta" at all).
std::string ToolsCallParams(std::string_view tool, std::string_view arguments, std::string_view caller);
// "orvel/state": one change `c` for the watch `watch` of the state as the
// module named it (`state`).
std::string ChangeParams(std::string_view watch, std::string_view state, const Change& c);
// "orvel/event": one event on `topic` from `node`.
std::string EventParams(std::string_view topic, std::string_view body,
                        const std::map<std::string, std::string>& headers, std::string_view node);

// ---- Results of the modules' requests

// "orvel/state.get" of an entry.
std::string EntryResult(const StoredEntry& entry);
// "orvel/state.keys".
std::string KeysResult(const std::vector<std::string>& keys);
// "orvel/state.create" and "orvel/state.update".
std::string RevisionResult(std::uint64_t revision);

// ---- Answers of a module

// What a tool answered to "tools/call": the text of its first content
// entry, and whether it reported a failure.
struct CallAnswer {
  std::string text;
  bool isError = false;
};

// The tool answer in a "tools/call" result; none when it holds none.
std::optional<CallAnswer> DecodeToolAnswer(std::string_view result);
// The names in a "tools/list" result, in order; entries without a string
// name are passed over.
std::vector<std::string> DecodeToolNames(std::string_view result);

}  // namespace orvel::node

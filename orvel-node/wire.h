// The runtime's side of the wire: the texts of the lines it writes to a
// module (answers, its own requests and notifications) and the decoding of
// the lines a module writes. Members come in sorted order, as everywhere in
// this system.
//
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/json/raw.h"

namespace orvel::node {

// JSON-RPC error codes the runtime answers with.
inline constexpr std::int64_t kCodeFailed = -32000;
inline constexpr std::int64_t kCodeChanged = -32010;
inline constexpr std::int64_t kCodeNoMethod = -32601;
inline constexpr std::int64_t kCodeInvalidParams = -32602;

struct RpcError {
  std::int64_t code = 0;
  std::string message;
};

// One decoded line of a module.
struct Line {
  json::Raw id;        // raw text; empty when absent or null
  std::string method;  // empty for an answer
  json::Raw params;
  json::Raw result;
  std::optional<RpcError> error;
};

// Decodes a line; none for text that is not a message object.
std::optional<Line> DecodeLine(std::string_view text);

// {"id":id,"jsonrpc":"2.0","result":result}; `id` is raw ("null" when empty).
std::string ResultLine(std::string_view id, std::string_view result);
std::string ErrorLine(std::string_view id, std::int64_t code, std::string_view message);
// A request with the string id `id`, or a notification when `id` is empty.
std::string RequestLine(std::string_view id, std::string_view method, std::string_view params);

}  // namespace orvel::node

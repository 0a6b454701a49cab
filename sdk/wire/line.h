// One line of the wire: a JSON-RPC 2.0 message on a line of its own, in
// either direction. The frame's members come in sorted order, as
// everywhere in this system: "error", "id", "jsonrpc", "method", "params",
// "result".
//
// The frame is the one part of the wire written and read here by hand, not
// through the record codec: every line passes through it, and the session
// works at the pipe's bound. A line is read once (RawObject::Split) and
// its params split from that reading without reading them again; its id
// is kept exactly as it came, since it goes back byte for byte. The
// writers append the frame around texts already written. line_test.cpp
// holds the frame to the forms below.
//
// Pure functions, safe from any thread; a Line is plain data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/base/error.h"
#include "sdk/json/raw.h"

namespace orvel::wire {

// The "error" of an answer: {"code":code,"message":message}.
struct RpcError {
  std::int64_t code = 0;
  std::string message;
};

// One decoded line.
struct Line {
  std::optional<json::RawObject> whole;  // the line, split
  json::Raw id;                          // exact text; empty when absent or null
  std::string method;                    // empty for an answer
  std::string_view params;               // into `whole`; empty when absent
  json::Raw result;                      // empty when absent
  std::optional<RpcError> error;         // none when absent or null

  // The params object, split from the line's own reading: absent or null
  // params read as {}.
  Result<json::RawObject> Params() const;
};

// Reads a line (a trailing "\r" is dropped) into `out`, a Line as it is
// made: false for text that is not a message object with members of the
// right kinds. With a room, the line's reading reuses the room's memory
// (json::RawObject::Room). The session's path: nothing is moved after it.
bool ReadLine(std::string_view text, Line& out, json::RawObject::Room* room = nullptr);
// The same, giving the line; none for text that is not a message.
std::optional<Line> DecodeLine(std::string_view text);

// {"id":id,"jsonrpc":"2.0","result":result}: `id` and `result` are raw
// JSON, each written as null when empty.
std::string ResultLine(std::string_view id, std::string_view result);
// {"error":{"code":code,"message":message},"id":id,"jsonrpc":"2.0"}.
std::string ErrorLine(std::string_view id, std::int64_t code, std::string_view message);
// {"id":id,"jsonrpc":"2.0","method":method,"params":params}: a request with
// the string id `id` (given unquoted), or without "id", a notification,
// when `id` is empty. Empty params are written as {}.
std::string RequestLine(std::string_view id, std::string_view method, std::string_view params);

}  // namespace orvel::wire

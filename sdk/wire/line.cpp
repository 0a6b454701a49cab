// The frame of a line: its reading and its three writers.
#include "sdk/wire/line.h"

#include "sdk/json/decode.h"
#include "sdk/json/writer.h"

namespace orvel::wire {

namespace {

// An incoming line is split once, its members are picked out, and the split object moves into the
// Line so that Params can split the params from it later. The writers append the frame around raw
// ids, results and params as given, and pass methods, messages and request ids through WriteString
// for quoting and escaping.
std::string_view OrNull(std::string_view raw) { return raw.empty() ? std::string_view("null") : raw; }

}  // namespace

// With params present, whole is used unchecked, so the Line must come from a successful ReadLine.
// Params that are no object give an error here.
Result<json::RawObject> Line::Params() const {
  if (json::IsNullOrEmpty(params)) return json::RawObject::Split("{}");
  return whole->SplitMember(params);
}

bool ReadLine(std::string_view text, Line& line, json::RawObject::Room* room) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  auto obj = room != nullptr ? json::RawObject::Split(text, *room) : json::RawObject::Split(text);
  if (!obj) return false;
  // The id goes back byte for byte, lone surrogate escapes included.
  if (auto id = obj->Find("id"); id && !json::IsNullOrEmpty(*id)) line.id.assign(obj->Exact(*id));
  // An absent method passes and stays empty; only one of the wrong kind fails. The id is already
  // stored by then, so a Line is not to be used after false.
  if (json::Member(*obj, "method", line.method)) return false;
  if (auto p = obj->Find("params")) line.params = *p;
  if (auto r = obj->Find("result")) line.result.assign(*r);
  if (auto e = obj->Find("error"); e && !json::IsNullOrEmpty(*e)) {
    if (json::KindOf(*e) != json::Kind::Object) return false;
    auto eobj = obj->SplitMember(*e);
    if (!eobj) return false;
    RpcError err;
    if (json::Member(*eobj, "code", err.code) || json::Member(*eobj, "message", err.message)) return false;
    line.error = std::move(err);
  }
  line.whole = std::move(*obj);
  return true;
}

std::optional<Line> DecodeLine(std::string_view text) {
  std::optional<Line> line(std::in_place);
  if (!ReadLine(text, *line)) line.reset();
  return line;
}

std::string ResultLine(std::string_view id, std::string_view result) {
  id = OrNull(id);
  result = OrNull(result);
  std::string line;
  line.reserve(id.size() + result.size() + 32);
  line += "{\"id\":";
  line += id;
  line += ",\"jsonrpc\":\"2.0\",\"result\":";
  line += result;
  line += '}';
  return line;
}

std::string ErrorLine(std::string_view id, std::int64_t code, std::string_view message) {
  std::string line = "{\"error\":{\"code\":";
  line += std::to_string(code);
  line += ",\"message\":";
  json::WriteString(line, message);
  line += "},\"id\":";
  line += OrNull(id);
  line += ",\"jsonrpc\":\"2.0\"}";
  return line;
}

std::string RequestLine(std::string_view id, std::string_view method, std::string_view params) {
  if (params.empty()) params = "{}";
  std::string line;
  // The frame with an id takes 47 bytes, the four quotes included, so 48 is enough unless escaping
  // lengthens the id or method.
  line.reserve(id.size() + method.size() + params.size() + 48);
  line += '{';
  if (!id.empty()) {
    line += "\"id\":";
    // The id is plain text here and gains its quotes, unlike the raw ids the answer writers take:
    // module-1 becomes "module-1".
    json::WriteString(line, id);
    line += ',';
  }
  line += "\"jsonrpc\":\"2.0\",\"method\":";
  json::WriteString(line, method);
  line += ",\"params\":";
  line += params;
  line += '}';
  return line;
}

}  // namespace orvel::wire

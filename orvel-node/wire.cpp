// Texts of the runtime's lines and the decoding of a module's lines.
#include "orvel-node/wire.h"

#include <fmt/format.h>

#include "sdk/json/decode.h"
#include "sdk/json/writer.h"

namespace orvel::node {

std::optional<Line> DecodeLine(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  auto obj = json::RawObject::Split(text);
  if (!obj) return std::nullopt;
  Line line;
  if (auto id = obj->Find("id"); id && !json::IsNullOrEmpty(*id)) line.id.assign(*id);
  if (json::Member(*obj, "method", line.method)) return std::nullopt;
  if (auto p = obj->Find("params")) line.params.assign(*p);
  if (auto r = obj->Find("result")) line.result.assign(*r);
  if (auto e = obj->Find("error"); e && !json::IsNullOrEmpty(*e)) {
    auto eobj = json::RawObject::Split(*e);
    if (!eobj) return std::nullopt;
    RpcError err;
    if (json::Member(*eobj, "code", err.code) || json::Member(*eobj, "message", err.message)) return std::nullopt;
    line.error = std::move(err);
  }
  return line;
}

std::string ResultLine(std::string_view id, std::string_view result) {
  return fmt::format(R"({{"id":{},"jsonrpc":"2.0","result":{}}})", id.empty() ? "null" : id,
                     result.empty() ? "null" : result);
}

std::string ErrorLine(std::string_view id, std::int64_t code, std::string_view message) {
  return fmt::format(R"({{"error":{{"code":{},"message":{}}},"id":{},"jsonrpc":"2.0"}})", code, json::Quoted(message),
                     id.empty() ? "null" : id);
}

std::string RequestLine(std::string_view id, std::string_view method, std::string_view params) {
  if (id.empty()) {
    return fmt::format(R"({{"jsonrpc":"2.0","method":{},"params":{}}})", json::Quoted(method),
                       params.empty() ? "{}" : params);
  }
  return fmt::format(R"({{"id":{},"jsonrpc":"2.0","method":{},"params":{}}})", json::Quoted(id), json::Quoted(method),
                     params.empty() ? "{}" : params);
}

}  // namespace orvel::node

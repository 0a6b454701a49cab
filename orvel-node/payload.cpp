// The payload limit and the check of JSON texts on their way onto the bus.
#include "orvel-node/payload.h"

#include <string>

#include <fmt/format.h>

#include "sdk/json/raw.h"
#include "sdk/json/value.h"

namespace orvel::node {

bool OverPayload(std::size_t bytes) { return bytes + kHeaderRoom > kMaxPayload; }

Error CheckPayload(std::string_view json) {
  if (OverPayload(json.size())) return Error::New(std::string(kPayloadExceeded));
  return Error();
}

Result<std::string_view> CheckJsonText(std::string_view text, const std::function<std::string()>& what) {
  auto v = json::Parse(text);
  if (!v) return Fail(Error::Wrap(fmt::format("{} is not JSON", what()), v.error()));
  std::string_view trimmed = json::TrimBlanks(text);
  if (Error err = CheckPayload(trimmed)) return Fail(err);
  return trimmed;
}

}  // namespace orvel::node

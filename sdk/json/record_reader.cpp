// The member readers of RecordReader that are not templates.
#include "sdk/json/record_reader.h"

#include <fmt/format.h>

namespace orvel::json {

void RecordReader::RawMap(std::string_view key, std::map<std::string, Raw>& out, Omit) {
  if (err_) return;
  auto raw = obj_.Find(key);
  if (!raw || IsNullOrEmpty(*raw)) return;
  if (KindOf(*raw) != Kind::Object) {
    take(Mismatch(*raw, "an object"), key);
    return;
  }
  auto split = RawObject::Split(*raw);
  if (!split) {
    take(split.error(), key);
    return;
  }
  for (const auto& m : split->members()) out[m.key] = Raw(m.raw);
}

Error RecordReader::InElement(std::size_t i, const Error& cause) {
  return Error::Wrap(fmt::format("json: the element {}", i), cause);
}

Result<RawObject> SplitRecord(std::string_view text) {
  if (TrimBlanks(text) == "null") return RawObject::Split("{}");
  return RawObject::Split(text);
}

}  // namespace orvel::json

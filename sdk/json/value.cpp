// json::Parse: nlohmann-json does the parsing; this file adapts its
// exceptions to Error values and Go's tolerance of invalid UTF-8.
#include "sdk/json/value.h"

#include "sdk/json/raw.h"

#include <simdjson.h>

namespace orvel::json {

Result<Value> Parse(std::string_view text) {
  try {
    if (simdjson::validate_utf8(text.data(), text.size())) return Value::parse(text);
    return Value::parse(ReplaceInvalidUtf8(text));
  } catch (const Value::exception& e) {
    return Fail(Error::New(std::string("json: ") + e.what()));
  }
}

std::string_view TypeName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "boolean";
    case Value::value_t::string: return "string";
    case Value::value_t::array: return "array";
    case Value::value_t::object: return "object";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return "number";
    default: return "value";
  }
}

}  // namespace orvel::json

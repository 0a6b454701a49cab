// The input schema builders.
#include "sdk/catalogue/schema.h"

#include <algorithm>

namespace orvel::catalogue {
namespace {

// Built member by member rather than from an initializer list, which copies
// every member once more; the registry builds a few hundred of these at start.
json::Value textProperty(std::string description) {
  json::Value p(json::Value::value_t::object);
  // The value is created as an object first, because taking a reference to its members requires
  // that type.
  auto& members = p.get_ref<json::Value::object_t&>();
  members.emplace("description", std::move(description));
  members.emplace("type", "string");
  return p;
}

bool hasProperty(const json::Value& schema, std::string_view name) {
  auto props = schema.find("properties");
  return props != schema.end() && props->is_object() && props->contains(name);
}

}  // namespace

Result<json::Value> Schema(const std::vector<Property>& properties, const std::vector<std::string>& required,
                           const std::vector<std::string>& switches) {
  json::Value props(json::Value::value_t::object);
  auto& members = props.get_ref<json::Value::object_t&>();
  // When a name is given twice the later description wins, and the schema still holds one property
  // of that name.
  for (const auto& p : properties) members.insert_or_assign(p.name, textProperty(p.description));
  for (const auto& s : switches) {
    // Switches are looked up after all properties are in, so their order among the properties does
    // not matter.
    auto found = members.find(s);
    if (found == members.end()) return Fail(Error::New("a switch that is not a property: " + s));
    json::Value values(json::Value::value_t::array);
    // The two values are texts, not JSON booleans, because the property keeps its type "string".
    values.push_back("true");
    values.push_back("false");
    found->second.get_ref<json::Value::object_t&>().emplace("enum", std::move(values));
  }
  json::Value out(json::Value::value_t::object);
  auto& top = out.get_ref<json::Value::object_t&>();
  // The properties are moved out here, so the reference to their members must not be used after
  // this line. The required names are passed on without being checked against the properties.
  top.emplace("properties", std::move(props));
  if (!required.empty()) top.emplace("required", required);
  top.emplace("type", "object");
  return out;
}

Result<json::Value> WithObject(json::Value schema, std::string_view name, std::string_view description,
                               const std::vector<Property>& fields) {
  auto props = schema.find("properties");
  if (props == schema.end() || !props->is_object()) {
    return Fail(Error::New("an object property for a schema without properties: " + std::string(name)));
  }
  std::vector<std::string> names;
  for (const auto& f : fields) names.push_back(f.name);
  // Only the copied names are sorted: fields given as range, address, key are required as address,
  // key, range.
  std::sort(names.begin(), names.end());
  auto nested = catalogue::Schema(fields, names, {});
  if (!nested) return nested;
  (*nested)["description"] = description;
  (*nested)["additionalProperties"] = false;
  (*props)[std::string(name)] = std::move(*nested);
  // The iterator points into this function's own copy of the schema, so the change above is
  // already in what is returned. A property that had the same name is replaced.
  return schema;
}

Result<json::Value> Listed(json::Value schema, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    // A failure on a later name drops the whole copy, so the caller never gets a schema with only
    // some of its lists converted.
    if (!hasProperty(schema, name)) return Fail(Error::New("a list that is not a property: " + name));
    json::Value& prop = schema["properties"][name];
    // The description is copied out first, as the next line replaces the whole property.
    // Everything else it held is lost, including an "enum", so a restriction set before this call
    // does not survive.
    json::Value description = prop.value("description", json::Value(""));
    prop = json::Value{{"type", "array"}, {"items", {{"type", "string"}}}, {"description", std::move(description)}};
  }
  return schema;
}

Result<json::Value> WithEnum(json::Value schema, std::string_view property, const std::vector<std::string>& values) {
  if (!hasProperty(schema, property)) {
    return Fail(Error::New("an enum that is not a property: " + std::string(property)));
  }
  // An earlier list of values is replaced, not extended, and the type and description stay.
  schema["properties"][std::string(property)]["enum"] = values;
  return schema;
}

Result<json::Value> VaultIntake(const std::vector<Property>& firstStep) {
  std::vector<Property> props = firstStep;
  // Neither step's properties can be required, since one schema serves both calls and the first
  // has no "call" or "sealed" to give. A first-step property of either name would be overwritten,
  // as Schema keeps the last.
  props.push_back({"call", "the second step: the call the first step answered"});
  props.push_back({"sealed", "the second step: the value sealed to the call's key — never the value"});
  return Schema(std::move(props), {}, {});
}

Result<json::Value> WithHolders(json::Value schema) {
  auto props = schema.find("properties");
  if (props == schema.end() || !props->is_object()) {
    return Fail(Error::New("an object property for a schema without properties: holders"));
  }
  // Each holder must name both node and module, but "holders" itself is not added to the schema's
  // required names.
  auto holder = catalogue::Schema({{"node", "the node the holder runs on"}, {"module", "the holding module"}},
                                  {"node", "module"}, {});
  if (!holder) return holder;
  (*props)["holders"] = json::Value{
      {"type", "array"},
      {"description", "who holds what was issued: each holder's node and module"},
      {"items", std::move(*holder)},
  };
  return schema;
}

Result<json::Value> ConfigInput(const std::vector<Property>& properties) {
  auto input = Schema(properties, {}, {});
  if (!input) return input;
  json::Value& props = (*input)["properties"];
  // A property without a type accepts any JSON value. Testing for the name first matters because
  // indexing a missing one would add it to the schema.
  if (props.contains("value")) props["value"].erase("type");
  if (props.contains("limit")) props["limit"]["type"] = "number";
  return input;
}

}  // namespace orvel::catalogue

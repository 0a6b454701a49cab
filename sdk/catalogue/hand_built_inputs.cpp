// The inputs built by hand: nested objects and arrays that the plain schema
// builder does not write.
#include "sdk/catalogue/hand_built_inputs.h"

#include "sdk/catalogue/schema.h"

namespace orvel::catalogue {
namespace {

// Builds the JSON Schemas of verbs whose input holds nested objects or arrays, each function
// having the signature a VerbRow's input expects. One group starts from the row, handing its
// properties, and for some its required names and switches, to a shared schema function and then
// adjusting the result. The other group ignores the row and writes the schema out, using text and
// textList for the common leaves. Failures come only from the first group and are returned to the
// caller as they are. No state is kept between calls.
json::Value text(std::string_view description) { return json::Value{{"type", "string"}, {"description", description}}; }

json::Value textList(std::string_view description) {
  // The double braces round the item type matter: nlohmann::json reads a list of name and value
  // pairs as an object, giving {"type": "string"}, whereas single braces would give the array
  // ["type", "string"].
  return json::Value{{"type", "array"}, {"items", {{"type", "string"}}}, {"description", description}};
}

}  // namespace

// Passes on the properties alone, so required names or switches set on such a row do not reach the
// schema.
Result<json::Value> IntakeInput(const VerbRow& row) { return VaultIntake(row.properties); }

Result<json::Value> IssuedInput(const VerbRow& row) {
  auto input = VaultIntake(row.properties);
  // A failed intake is returned as it is; *input below may only be used once there is a value.
  if (!input) return input;
  return WithHolders(std::move(*input));
}

// Starts from the row's ordinary schema and then rewrites the properties named in lists. Names in
// lists must also stand in properties, or the whole input fails.
Result<json::Value> ObjectListsInput(const VerbRow& row) {
  auto input = Schema(row.properties, row.required, row.switches);
  if (!input) return input;
  // A reference into the schema, so the changes in the loop land in the value that is returned.
  json::Value& props = (*input)["properties"];
  for (const auto& name : row.lists) {
    // Without this check a misspelt name would go unnoticed, because operator[] on a mutable JSON
    // object adds a missing key and the schema would gain a property nobody declared.
    if (!props.contains(name)) return Fail(Error::New("a list that is not a property: " + name));
    // Copied out first, because the next line replaces the whole property and its description with
    // it.
    json::Value description = props[name]["description"];
    props[name] = json::Value{{"type", "array"}, {"items", {{"type", "object"}}}, {"description", description}};
  }
  return input;
}

Result<json::Value> EnrolmentTokenInput(const VerbRow& row) {
  auto input = Schema(row.properties, row.required, row.switches);
  if (!input) return input;
  // Adds tunnel with five named members on top of the row's own properties. RedeemInput also has a
  // tunnel, but as an object whose members are not listed.
  return WithObject(std::move(*input), "tunnel", "the tunnel the node joins the orvel through",
                    {
                        {"address", "the node's address inside the tunnel"},
                        {"hub_endpoint", "the hub's endpoint, as host and port"},
                        {"hub_key", "the hub's public tunnel key"},
                        {"key", "the node's public tunnel key"},
                        {"range", "the address range the tunnel carries"},
                    });
}

Result<json::Value> ConfigVerbInput(const VerbRow& row) { return ConfigInput(row.properties); }

Result<json::Value> SettleInput(const VerbRow&) {
  json::Value ids = textList("the ids of the deliveries to settle");
  // textList sets no minimum, so it is added here: {"ids": [], "why": "x"} breaks the schema,
  // while one id is enough.
  ids["minItems"] = 1;
  return json::Value{
      {"type", "object"},
      {"additionalProperties", false},
      {"required", {"ids", "why"}},
      {"properties", {{"ids", std::move(ids)}, {"why", text("why they are settled by hand, for the record")}}},
  };
}

Result<json::Value> ProposeInput(const VerbRow&) {
  // Only op and node are required, so a change without module still fits. The words add and remove
  // stand in the description alone; the schema itself takes any text for op.
  json::Value change{
      {"type", "object"},
      {"required", {"op", "node"}},
      {"properties",
       {
           {"op", text("what the change does: add or remove")},
           {"node", text("the node the change concerns")},
           {"module", text("the module placed on or taken off the node")},
       }},
  };
  json::Value changes{
      {"type", "array"},
      {"minItems", 1},
      {"items", std::move(change)},
      {"description", "the changes proposed, each an op on a node"},
  };
  // Optional as a whole, since the outer required list leaves it out, but once given it must hold
  // all four members.
  json::Value warrant{
      {"type", "object"},
      {"description", "the warrant for a change that needs one (optional)"},
      {"required", {"node", "address", "ask", "warrant"}},
      {"properties",
       {
           {"node", text("the node the warrant was given for")},
           {"address", text("the call address that gave it")},
           {"ask", text("the ask it answers")},
           {"warrant", text("the warrant itself")},
       }},
  };
  // Closed at this level only: a name other than why, changes or warrant breaks the schema, while
  // extra names inside a change or the warrant do not.
  return json::Value{
      {"type", "object"},
      {"additionalProperties", false},
      {"required", {"why", "changes"}},
      {"properties",
       {
           {"why", text("why the placement should change")},
           {"changes", std::move(changes)},
           {"warrant", std::move(warrant)},
       }},
  };
}

// Four members must be given; the overlay key, serving key, profile and tunnel may be absent.
// Profile and tunnel need only be objects, with no say on what they hold, yet an unknown name
// beside them is refused by additionalProperties.
Result<json::Value> RedeemInput(const VerbRow&) {
  return json::Value{
      {"type", "object"},
      {"additionalProperties", false},
      {"required", {"node", "public_key", "sealing_key", "proof"}},
      {"properties",
       {
           {"node", text("the enrolling node's name")},
           {"public_key", text("the node's public key")},
           {"sealing_key", text("the key secrets for the node are sealed to")},
           {"proof", text("the proof that the node holds its token")},
           {"overlay_key", text("the node's key on the overlay network (optional)")},
           {"serving_key", text("the key the node serves with (optional)")},
           {"profile", {{"type", "object"}, {"description", "what the node says of itself (optional)"}}},
           {"tunnel", {{"type", "object"}, {"description", "the tunnel the node joins through (optional)"}}},
       }},
  };
}

// Only choices is required. No minimum is set, so an empty list fits the schema, and
// additionalProperties is not closed as it is in SettleInput.
Result<json::Value> MenuInput(const VerbRow&) {
  return json::Value{
      {"type", "object"},
      {"required", {"choices"}},
      {"properties",
       {
           {"choices", textList("the choices offered, in order")},
           {"prompt", text("the text shown above the choices (optional)")},
       }},
  };
}

}  // namespace orvel::catalogue

// Writing the registry as one JSON document.
#include "sdk/catalogue/registry_json.h"

#include "sdk/json/writer.h"

namespace orvel::catalogue {
namespace {

void writeTexts(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    json::WriteString(out, texts[i]);
  }
  out += ']';
}

void writeBool(std::string& out, bool b) { out += b ? "true" : "false"; }

void writeShape(std::string& out, const Shape& shape) {
  bool first = true;
  out += '{';
  json::WriteKey(out, "places", first);
  out += '[';
  for (std::size_t i = 0; i < shape.Places.size(); ++i) {
    if (i > 0) out += ',';
    bool firstField = true;
    out += '{';
    json::WriteKey(out, "field", firstField);
    json::WriteString(out, shape.Places[i].Field);
    json::WriteKey(out, "values", firstField);
    writeTexts(out, shape.Places[i].Values);
    out += '}';
  }
  out += ']';
  json::WriteKey(out, "order", first);
  json::WriteString(out, shape.Order);
  json::WriteKey(out, "text", first);
  writeBool(out, shape.Text);
  json::WriteKey(out, "examples", first);
  out += '[';
  for (std::size_t i = 0; i < shape.Examples.size(); ++i) {
    if (i > 0) out += ',';
    json::WriteTo(out, shape.Examples[i]);
  }
  out += ']';
  out += '}';
}

void writeReceivable(std::string& out, const Receivable& r) {
  bool first = true;
  out += '{';
  json::WriteKey(out, "kind", first);
  json::WriteString(out, r.Kind);
  json::WriteKey(out, "comment", first);
  json::WriteString(out, r.Comment);
  json::WriteKey(out, "dirs", first);
  writeBool(out, r.Dirs);
  json::WriteKey(out, "offered", first);
  writeBool(out, r.Offered);
  if (r.Shape) {
    json::WriteKey(out, "shape", first);
    writeShape(out, *r.Shape);
  }
  out += '}';
}

void writeSeat(std::string& out, const Seat& seat) {
  bool first = true;
  out += '{';
  json::WriteKey(out, "name", first);
  json::WriteString(out, seat.Name);
  json::WriteKey(out, "scope", first);
  json::WriteString(out, seat.Scope);
  json::WriteKey(out, "replicated", first);
  writeBool(out, seat.Replicated);
  json::WriteKey(out, "delivers", first);
  json::WriteString(out, seat.Delivers);
  json::WriteKey(out, "accepts", first);
  writeTexts(out, seat.Accepts);
  json::WriteKey(out, "emits", first);
  writeTexts(out, seat.Emits);
  json::WriteKey(out, "pulled-by-kind", first);
  writeBool(out, seat.PulledByKind);
  json::WriteKey(out, "yields", first);
  writeBool(out, seat.Yields);
  json::WriteKey(out, "serves", first);
  out += '[';
  for (std::size_t i = 0; i < seat.Serves.size(); ++i) {
    if (i > 0) out += ',';
    bool firstMember = true;
    out += '{';
    WriteVerbMembers(out, seat.Serves[i], firstMember);
    json::WriteKey(out, "optional", firstMember);
    writeBool(out, seat.Serves[i].Optional);
    out += '}';
  }
  out += ']';
  json::WriteKey(out, "receives", first);
  out += '[';
  for (std::size_t i = 0; i < seat.Receives.size(); ++i) {
    if (i > 0) out += ',';
    writeReceivable(out, seat.Receives[i]);
  }
  out += ']';
  json::WriteKey(out, "paths", first);
  out += '[';
  for (std::size_t i = 0; i < seat.Paths.size(); ++i) {
    if (i > 0) out += ',';
    out += SeatPathJson(seat.Paths[i]);
  }
  out += ']';
  json::WriteKey(out, "held-by-the-engine", first);
  writeBool(out, seat.HeldByTheEngine);
  json::WriteKey(out, "decision", first);
  json::WriteString(out, seat.Decision);
  out += '}';
}

}  // namespace

std::string RegistryJson(const Registry& registry) {
  std::string out = "[";
  for (std::size_t i = 0; i < registry.seats.size(); ++i) {
    if (i > 0) out += ',';
    writeSeat(out, registry.seats[i]);
  }
  out += ']';
  return out;
}

}  // namespace orvel::catalogue

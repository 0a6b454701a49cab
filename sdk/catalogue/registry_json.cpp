// Writing the registry as one JSON document.
#include "sdk/catalogue/registry_json.h"

#include "sdk/json/record_writer.h"

namespace orvel::catalogue {

// The registry's records are only written: the catalogue is assembled from
// its tables, never read back.

template <class V, json::RecordOf<PlaceField> R>
void Fields(V& v, R& r) {
  v.Text("field", r.Field);
  v.Texts("values", r.Values);
}

template <class V, json::RecordOf<Shape> R>
void Fields(V& v, R& r) {
  v.Records("places", r.Places);
  v.Text("order", r.Order);
  v.Truth("text", r.Text);
  v.AnyList("examples", r.Examples);
}

template <class V, json::RecordOf<Receivable> R>
void Fields(V& v, R& r) {
  v.Text("kind", r.Kind);
  v.Text("comment", r.Comment);
  v.Truth("dirs", r.Dirs);
  v.Truth("offered", r.Offered);
  // A receivable without a shape gets no "shape" member at all, not a null one, and the test also
  // guards the dereference.
  if (r.Shape) v.Record("shape", *r.Shape);
}

template <class V, json::RecordOf<Seat> R>
void Fields(V& v, R& r) {
  // The calls run in the order the members must stand in the text, so moving a call moves its
  // member in the document.
  v.Text("name", r.Name);
  v.Text("scope", r.Scope);
  v.Truth("replicated", r.Replicated);
  v.Text("delivers", r.Delivers);
  v.Texts("accepts", r.Accepts);
  v.Texts("emits", r.Emits);
  v.Truth("pulled-by-kind", r.PulledByKind);
  v.Truth("yields", r.Yields);
  // A served verb is the verb's own form with "optional" after it.
  std::string& serves = v.StartMember("serves");
  serves += '[';
  for (std::size_t i = 0; i < r.Serves.size(); ++i) {
    if (i > 0) serves += ',';
    serves += '{';
    // Both writers take the same flag, so the verb's own members and "optional" join into one
    // object, as in {"name":"query", ..., "optional":false}. VerbJson leaves "optional" out, which
    // is why it is added here.
    bool first = true;
    WriteVerbMembers(serves, r.Serves[i], first);
    json::RecordWriter(serves, first).Truth("optional", r.Serves[i].Optional);
    serves += '}';
  }
  serves += ']';
  v.Records("receives", r.Receives);
  std::string& paths = v.StartMember("paths");
  paths += '[';
  for (std::size_t i = 0; i < r.Paths.size(); ++i) {
    if (i > 0) paths += ',';
    // SeatPathJson answers a finished JSON object, so it is appended as it is, with only the
    // commas and brackets supplied here.
    paths += SeatPathJson(r.Paths[i]);
  }
  paths += ']';
  v.Truth("held-by-the-engine", r.HeldByTheEngine);
  v.Text("decision", r.Decision);
}

std::string RegistryJson(const Registry& registry) {
  // The brackets are written whatever the count, so a registry without seats gives [].
  std::string out = "[";
  for (std::size_t i = 0; i < registry.seats.size(); ++i) {
    if (i > 0) out += ',';
    out += json::EncodeRecord(registry.seats[i]);
  }
  out += ']';
  return out;
}

}  // namespace orvel::catalogue

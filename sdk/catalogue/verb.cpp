// The JSON form of a verb: members in field order, empty ones left out.
#include "sdk/catalogue/verb.h"

#include "sdk/json/record_writer.h"

namespace orvel::catalogue {

template <class V, json::RecordOf<Verb> R>
void Fields(V& v, R& r) {
  v.Text("name", r.Name);
  v.Text("description", r.Description, json::Omit::WhenEmpty);
  v.AnyValue("input", r.Input.Value(), json::Omit::WhenEmpty);
  v.AnyValue("output", r.Output, json::Omit::WhenEmpty);
  v.Texts("replaces", r.Replaces, json::Omit::WhenEmpty);
}

void WriteVerbMembers(std::string& out, const Verb& verb, bool& first) {
  json::RecordWriter w(out, first);
  Fields(w, verb);
}

std::string VerbJson(const Verb& verb) { return json::EncodeRecord(verb); }

}  // namespace orvel::catalogue

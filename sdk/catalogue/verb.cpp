// The JSON form of a verb: members in field order, empty ones left out.
#include "sdk/catalogue/verb.h"

#include "sdk/json/writer.h"

namespace orvel::catalogue {
namespace {

bool isEmpty(const json::Value& v) { return v.is_null() || (v.is_object() && v.empty()); }

}  // namespace

void WriteVerbMembers(std::string& out, const Verb& verb, bool& first) {
  json::WriteKey(out, "name", first);
  json::WriteString(out, verb.Name);
  if (!verb.Description.empty()) {
    json::WriteKey(out, "description", first);
    json::WriteString(out, verb.Description);
  }
  if (!isEmpty(verb.Input)) {
    json::WriteKey(out, "input", first);
    json::WriteTo(out, verb.Input);
  }
  if (!isEmpty(verb.Output)) {
    json::WriteKey(out, "output", first);
    json::WriteTo(out, verb.Output);
  }
  if (!verb.Replaces.empty()) {
    json::WriteKey(out, "replaces", first);
    out += '[';
    for (std::size_t i = 0; i < verb.Replaces.size(); ++i) {
      if (i > 0) out += ',';
      json::WriteString(out, verb.Replaces[i]);
    }
    out += ']';
  }
}

std::string VerbJson(const Verb& verb) {
  std::string out = "{";
  bool first = true;
  WriteVerbMembers(out, verb, first);
  out += '}';
  return out;
}

}  // namespace orvel::catalogue

// Settled: the keeper's shared record of a condition key, its JSON form and
// the comparison of a keeper's view with it.
#include "modules/orvel-conditions/keeper/settled.h"

#include <fmt/format.h>

#include "sdk/json/record_reader.h"
#include "sdk/json/record_writer.h"

namespace orvel::conditions {

// Maps the settled record to and from JSON and compares observers' revisions between two views.
// The Fields overloads name each record's members for writing and reading alike, in the order the
// JSON text carries them.
template <class V, json::RecordOf<OwedEvent> R>
void Fields(V& v, R& o) {
  v.Text("key", o.Key);
  v.RawValue("event", o.Event);
}

template <class V, json::RecordOf<Settled> R>
void Fields(V& v, R& s) {
  v.Integer("v", s.V);
  v.IntMap("seen", s.Seen);
  v.Text("by", s.By, json::Omit::WhenEmpty);
  v.Records("told", s.Told, json::Omit::WhenEmpty);
  v.When("cleared", s.Cleared);
  v.RawValue("was", s.Was, json::Omit::WhenEmpty);
}

std::string EncodeSettled(const Settled& s) { return json::EncodeRecord(s); }

Result<Settled> DecodeSettled(std::string_view text) {
  auto s = json::DecodeRecord<Settled>(text);
  if (!s) return s;
  // Checked after decoding, so a record whose members fail to decode returns the decoder's error,
  // not this one.
  if (s->V != 1) {
    return Fail(Error::New(fmt::format("a settled record of version {} is not one this keeper reads (it reads 1)", s->V)));
  }
  return s;
}

bool Behind(const std::map<std::string, std::int64_t>& mine, const std::map<std::string, std::int64_t>& known) {
  for (const auto& [observer, revision] : known) {
    // One older shared observer is enough: {a:9, b:1} against {a:5, b:2} is behind through b.
    // Equal revisions are not.
    if (auto it = mine.find(observer); it != mine.end() && it->second < revision) return true;
  }
  return false;
}

std::map<std::string, std::int64_t> Merged(const std::map<std::string, std::int64_t>& mine,
                                           const std::map<std::string, std::int64_t>& known) {
  std::map<std::string, std::int64_t> out = known;
  for (const auto& [observer, revision] : mine) {
    // An observer missing from known starts at 0 here, so its positive revision always replaces
    // it; {a:9, b:1} over {a:5, b:2} gives {a:9, b:2}.
    auto& r = out[observer];
    if (revision > r) r = revision;
  }
  return out;
}

}  // namespace orvel::conditions

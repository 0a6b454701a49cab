// The health records' fields, each record's stated once: the same Fields
// function writes its JSON (json::RecordWriter) and reads it
// (json::RecordReader).
#include "sdk/health/json_form.h"

#include "sdk/json/record_reader.h"
#include "sdk/json/record_writer.h"

namespace orvel::health {

using json::Omit;
using json::RecordOf;

// V is the writer or the reader and R the record, const when append passes it and mutable when
// read does, so one body serves both ways. The order of the calls is the order of the members in
// the written text, so moving or renaming a line changes the form that other modules exchange.
template <class V, RecordOf<Subject> R>
void Fields(V& v, R& s) {
  v.Text("scope", s.Scope);
  v.Text("id", s.ID);
  v.Text("machine", s.Machine, Omit::WhenEmpty);
  v.Texts("also", s.Also, Omit::WhenEmpty);
}

template <class V, RecordOf<Evidence> R>
void Fields(V& v, R& e) {
  v.When("at", e.At);
  v.Text("said", e.Said);
}

template <class V, RecordOf<Action> R>
void Fields(V& v, R& a) {
  v.Text("label", a.Label);
  v.Text("verb", a.Verb);
  v.Text("machine", a.Machine, Omit::WhenEmpty);
  v.TextMap("arguments", a.Arguments, Omit::WhenEmpty);
  v.Text("level", a.Level, Omit::WhenEmpty);
}

// A finding's members with `version` in "v": the finding's own V, or the
// version an encoder writes in its place.
template <class V, RecordOf<Finding> R, class Version>
void findingFields(V& v, R& f, Version& version) {
  // Version is a type of its own so that it can be f.V itself, const or not, or a caller's local
  // integer. On reading it must be f.V by reference, or the number read would be lost.
  v.Integer("v", version);
  v.Text("key", f.Key);
  v.Text("kind", f.Kind);
  v.Text("ref", f.Ref, Omit::WhenEmpty);
  v.Record("subject", f.Subject);
  v.Text("severity", f.Severity);
  v.Text("summary", f.Summary);
  v.Text("headline", f.Headline);
  v.Text("explanation", f.Explanation);
  v.Text("resolved", f.Resolved);
  v.Text("needs", f.Needs, Omit::WhenEmpty);
  v.Records("actions", f.Actions, Omit::WhenEmpty);
  v.Records("evidence", f.Evidence);
  v.Text("source", f.Source);
  v.Text("resolver", f.Resolver, Omit::WhenEmpty);
  v.Text("observer", f.Observer);
  v.Text("run", f.Run, Omit::WhenEmpty);
  v.When("at", f.At);
}

template <class V, RecordOf<Finding> R>
void Fields(V& v, R& f) {
  findingFields(v, f, f.V);
}

template <class V, RecordOf<Gap> R>
void Fields(V& v, R& g) {
  v.When("cleared", g.Cleared);
  v.When("reopened", g.Reopened);
}

template <class V, RecordOf<Tried> R>
void Fields(V& v, R& t) {
  v.When("at", t.At);
  v.Text("what", t.What);
  v.Text("outcome", t.Outcome);
  v.Text("by", t.By);
}

template <class V, RecordOf<Silence> R>
void Fields(V& v, R& s) {
  v.When("until", s.Until);
  v.Text("by", s.By);
  v.Text("why", s.Why);
  v.When("since", s.Since);
}

template <class V, RecordOf<Attempt> R>
void Fields(V& v, R& a) {
  v.Text("healer", a.Healer);
  v.Text("condition", a.Condition);
  v.Text("kind", a.Kind);
  v.Text("budget-key", a.BudgetKey);
  v.Text("act", a.Act);
  v.Text("outcome", a.Outcome);
  v.Text("said", a.Said, Omit::WhenEmpty);
  v.When("begun", a.Begun);
  // Finished is optional, so an absent value is left out without an Omit argument, while a present
  // zero instant is still written as "0001-01-01T00:00:00Z".
  v.When("finished", a.Finished);
}

template <class V, RecordOf<Condition> R>
void Fields(V& v, R& c) {
  v.Text("key", c.Key);
  v.Text("kind", c.Kind);
  v.Record("subject", c.Subject);
  v.Text("severity", c.Severity);
  v.Text("summary", c.Summary);
  v.Text("headline", c.Headline);
  v.Text("explanation", c.Explanation);
  v.Text("resolved", c.Resolved);
  v.Text("needs", c.Needs);
  v.Records("actions", c.Actions);
  // An empty list here is written as null, where the actions above give [], and both read back as
  // an empty list.
  v.Records("evidence", c.Evidence, Omit::EmptyAsNull);
  v.Text("source", c.Source);
  v.When("raised", c.Raised);
  v.When("last-observed", c.LastObserved);
  // Without the Omit a zero instant would be written as year 1, as it is for "raised" and
  // "last-observed".
  v.When("first", c.First, Omit::WhenEmpty);
  v.Records("gaps", c.Gaps, Omit::WhenEmpty);
  v.Integer("observations", c.Observations);
  v.Integer("count", c.Count);
  v.Records("tried", c.Tried, Omit::WhenEmpty);
  v.Text("resolver", c.Resolver);
  v.Record("silenced", c.Silenced);
  // Unsigned rather than Integer, as an epoch may take all 64 bits: 18446744073709551615 is kept
  // exactly and -1 is refused.
  v.Unsigned("epoch", c.Epoch);
  v.Text("looks-unread", c.LooksUnread, Omit::WhenEmpty);
}

// An event extends its condition at the top level: the condition's members
// first, then its own.
template <class V, RecordOf<Event> R>
void Fields(V& v, R& e) {
  // The condition goes through the same v, so both sets of members share one object in writing and
  // in reading. No name below may repeat one of the condition's, as reading would then find one
  // value for both.
  Fields(v, e.Condition);
  v.Text("event", e.Name);
  v.When("at", e.At);
  v.Text("change", e.Change);
  v.Text("was", e.Was, Omit::WhenEmpty);
  v.Text("why", e.Why, Omit::WhenEmpty);
  v.When("cleared", e.Cleared);
  v.Text("show", e.Show);
}

namespace {

template <class T>
void append(std::string& out, const T& record) {
  // A writer made from `out` alone puts its members in braces; Close ends the object, so it must
  // follow the last field.
  json::RecordWriter w(out);
  Fields(w, record);
  w.Close();
}

template <class T>
Error read(const json::RawObject& obj, T& out) {
  // Fields returns nothing, so the reader keeps a failure and is asked for it once at the end.
  // `out` is filled in place: a record whose read failed is not to be used.
  json::RecordReader r(obj);
  Fields(r, out);
  return r.error();
}

}  // namespace

void AppendJson(std::string& out, const Subject& s) { append(out, s); }
void AppendJson(std::string& out, const Evidence& e) { append(out, e); }
void AppendJson(std::string& out, const Action& a) { append(out, a); }
void AppendJson(std::string& out, const Finding& f) { append(out, f); }
void AppendJson(std::string& out, const Finding& f, std::int64_t version) {
  // Calls findingFields directly, since Fields would pass f.V. The finding stays as it is and only
  // the written "v" differs: with f.V at 1 and `version` at 2 the text says "v":2.
  json::RecordWriter w(out);
  findingFields(w, f, version);
  w.Close();
}
void AppendJson(std::string& out, const Gap& g) { append(out, g); }
void AppendJson(std::string& out, const Tried& t) { append(out, t); }
void AppendJson(std::string& out, const Silence& s) { append(out, s); }
void AppendJson(std::string& out, const Attempt& a) { append(out, a); }
void AppendJson(std::string& out, const Condition& c) { append(out, c); }
void AppendJson(std::string& out, const Event& e) { append(out, e); }

void AppendConditionMembers(std::string& out, const Condition& c, bool& first) {
  // Carrying on with the caller's `first` leaves the braces out, so there is no Close here: the
  // caller opens and ends the object around these members.
  json::RecordWriter w(out, first);
  Fields(w, c);
}

std::string EncodeCondition(const Condition& c) { return json::EncodeRecord(c); }
std::string EncodeEvent(const Event& e) { return json::EncodeRecord(e); }
std::string EncodeAttempt(const Attempt& a) { return json::EncodeRecord(a); }

Error ReadJson(const json::RawObject& obj, Subject& out) { return read(obj, out); }
Error ReadJson(const json::RawObject& obj, Evidence& out) { return read(obj, out); }
Error ReadJson(const json::RawObject& obj, Action& out) { return read(obj, out); }
Error ReadJson(const json::RawObject& obj, Finding& out) { return read(obj, out); }
Error ReadJson(const json::RawObject& obj, Gap& out) { return read(obj, out); }
Error ReadJson(const json::RawObject& obj, Tried& out) { return read(obj, out); }
Error ReadJson(const json::RawObject& obj, Silence& out) { return read(obj, out); }
Error ReadJson(const json::RawObject& obj, Attempt& out) { return read(obj, out); }
Error ReadJson(const json::RawObject& obj, Condition& out) { return read(obj, out); }
Error ReadJson(const json::RawObject& obj, Event& out) { return read(obj, out); }

Result<Condition> DecodeCondition(std::string_view text) { return json::DecodeRecord<Condition>(text); }
Result<Event> DecodeEvent(std::string_view text) { return json::DecodeRecord<Event>(text); }
Result<Attempt> DecodeAttempt(std::string_view text) { return json::DecodeRecord<Attempt>(text); }

}  // namespace orvel::health

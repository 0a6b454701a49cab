// Decoding and encoding of the first-view records.
#include "views/views.h"

#include <functional>

#include <fmt/format.h>

#include "sdk/json/decode.h"
#include "sdk/json/record_reader.h"
#include "sdk/json/record_writer.h"
#include "sdk/json/version_gate.h"

namespace orvel::views {

using json::Omit;
using json::RecordOf;

// This one list gives the record its JSON shape. readFields runs it with a RecordReader to fill
// the members, so a member without a line here keeps its default after decoding. The line order is
// also the field order the header promises for the encoded form.
template <class V, RecordOf<Answer> R>
void Fields(V& v, R& a) {
  v.Integer("v", a.V);
  v.Text("owner", a.Owner);
  v.Text("state", a.State);
  v.Unsigned("revision", a.Revision);
  v.When("created", a.Created);
  v.RawMap("values", a.Values);
  v.Text("next", a.Next, Omit::WhenEmpty);
  v.When("at", a.At);
}

template <class V, RecordOf<Event> R>
void Fields(V& v, R& e) {
  v.Integer("v", e.V);
  v.Text("owner", e.Owner);
  v.Text("state", e.State);
  v.Text("key", e.Key);
  v.Unsigned("revision", e.Revision);
  v.When("created", e.Created);
  // These three are left out at their defaults, so a deletion with no value and no gap ends at
  // "deleted":true.
  v.Truth("deleted", e.Deleted, Omit::WhenEmpty);
  v.RawValue("value", e.Value, Omit::WhenEmpty);
  v.Truth("gap", e.Gap, Omit::WhenEmpty);
}

template <class V, RecordOf<Status> R>
void Fields(V& v, R& s) {
  // Status has no V and no decoder here, so no version field leads its list.
  v.Text("owner", s.Owner);
  v.Text("tool", s.Tool);
  v.Text("state", s.State);
  v.Unsigned("revision", s.Revision);
  v.When("created", s.Created, Omit::WhenEmpty);
  v.Integer("keys", s.Keys);
  v.When("asked", s.Asked, Omit::WhenEmpty);
  v.When("answered", s.Answered, Omit::WhenEmpty);
  v.Integer("asks", s.Asks);
  v.Integer("by-hand", s.ByHand);
  v.Truth("raised", s.Raised);
  v.Text("why", s.Why, Omit::WhenEmpty);
  v.Text("error", s.Error, Omit::WhenEmpty);
}

namespace {

Error shapeError(const Error& cause) { return Error::Wrap("views: value does not fit its shape", cause); }

// Any version but the one this reader reads, or none, gets the same words.
Error refuseVersion(std::optional<std::int64_t>, std::int64_t reads) {
  return Error::New(fmt::format("views: unknown value version: this reader reads {}", reads));
}

// The version rule first, then the whole record: a record of another
// version is refused by its version alone, whatever else it holds.
Error decode(std::string_view bytes, const std::function<Error(const json::RawObject&)>& read) {
  auto obj = json::SplitRecord(bytes);
  if (!obj) return shapeError(obj.error());
  auto stated = json::StatedVersion(*obj);
  if (!stated) return shapeError(stated.error());
  // Returned unwrapped, so the caller sees the version message without the shape prefix. For
  // {"v":2,"owner":5} the refusal comes here and the owner is never read.
  if (Error refusal = json::GateVersion(*stated, kVersion, refuseVersion)) return refusal;
  if (Error err = read(*obj)) return shapeError(err);
  return Error();
}

// Reads the record's fields from the object its version was read from.
template <class T>
Error readFields(const json::RawObject& obj, T& out) {
  json::RecordReader r(obj);
  Fields(r, out);
  // Fields returns nothing, so a failed read shows only here, after the whole list has run. On an
  // error the callers drop the record.
  return r.error();
}

}  // namespace

Result<Answer> DecodeAnswer(std::string_view bytes) {
  Answer a;
  Error err = decode(bytes, [&a](const json::RawObject& obj) { return readFields(obj, a); });
  if (err) return Fail(err);
  return a;
}

Result<Event> DecodeEvent(std::string_view bytes) {
  Event e;
  Error err = decode(bytes, [&e](const json::RawObject& obj) { return readFields(obj, e); });
  if (err) return Fail(err);
  // This runs after decode has accepted the shape, so its message carries no shape prefix. An
  // empty owner is not refused here.
  if (e.State.empty() || e.Key.empty() || e.Revision == 0) {
    return Fail(Error::New("views: an event names no state, key or revision"));
  }
  return e;
}

// V is written as the record holds it, so callers set it to kVersion first: a default Answer
// carries 0, which DecodeAnswer refuses.
std::string EncodeAnswer(const Answer& a) { return json::EncodeRecord(a); }
std::string EncodeEvent(const Event& e) { return json::EncodeRecord(e); }
std::string EncodeStatus(const Status& s) { return json::EncodeRecord(s); }

}  // namespace orvel::views

// The kept states' records and their Fields.
#include "sdk/wire/state.h"

#include "sdk/json/decode.h"
#include "sdk/json/record_reader.h"
#include "sdk/json/record_writer.h"
#include "sdk/json/writer.h"
#include "sdk/wire/read.h"

namespace orvel::wire {

using json::Omit;
using json::RecordOf;

// Turns the requests, entries and changes of kept states into JSON and back. A StateRequest is
// written from one full list of members but read through a shorter list chosen by verb, so members
// the verb does not take keep their defaults and cannot fail the request. The other records share
// one list for both directions, and the keys are a bare array of strings outside the record codec.
template <class V, RecordOf<StateRequest> R>
void Fields(V& v, R& r) {
  v.Text("key", r.Key);
  v.Unsigned("revision", r.Revision);
  v.Text("state", r.State);
  v.Integer("ttl_seconds", r.TtlSeconds);
  v.RawValue("value", r.Value, Omit::WhenEmpty);
}

template <class V, RecordOf<StateEntry> R>
void Fields(V& v, R& r) {
  v.Text("key", r.Key);
  v.Unsigned("revision", r.Revision);
  // Nothing is omitted here: an entry with an empty value still carries the member, written as
  // null.
  v.RawValue("value", r.Value);
}

template <class V, RecordOf<Written> R>
void Fields(V& v, R& r) {
  v.Unsigned("revision", r.Revision);
}

template <class V, RecordOf<StateChange> R>
void Fields(V& v, R& r) {
  v.Truth("current", r.Current);
  v.Text("key", r.Key);
  v.Text("op", r.Op);
  v.Unsigned("revision", r.Revision);
  v.Text("state", r.State);
  v.RawValue("value", r.Value, Omit::WhenEmpty);
}

template <class V, RecordOf<ChangeParams> R>
void Fields(V& v, R& r) {
  v.Record("change", r.Change);
  v.Text("watch", r.Watch);
}

std::string EncodeStateRequest(const StateRequest& request) { return json::EncodeRecord(request); }

namespace {

// The readings of each verb: the members it takes of a StateRequest.
template <class V>
void keysFields(V& v, StateRequest& r) {
  v.Text("state", r.State);
}

// This list also serves the verbs that ReadStateRequest does not name, such as get and watch.
template <class V>
void readFields(V& v, StateRequest& r) {
  v.Text("key", r.Key);
  v.Text("state", r.State);
}

// The revision is read here, but a value or ttl_seconds sent along is not looked at, whatever its
// kind.
template <class V>
void deleteFields(V& v, StateRequest& r) {
  v.Text("key", r.Key);
  v.Unsigned("revision", r.Revision);
  v.Text("state", r.State);
}

// No revision is taken: one sent with a create leaves r.Revision as it was.
template <class V>
void createFields(V& v, StateRequest& r) {
  v.Text("key", r.Key);
  v.Text("state", r.State);
  v.Integer("ttl_seconds", r.TtlSeconds);
  v.RawValue("value", r.Value);
}

// The reverse of create: the revision is read and ttl_seconds is passed over.
template <class V>
void updateFields(V& v, StateRequest& r) {
  v.Text("key", r.Key);
  v.Unsigned("revision", r.Revision);
  v.Text("state", r.State);
  v.RawValue("value", r.Value);
}

}  // namespace

// The verb comes without its prefix, "update" for "orvel/state.update". The full method name would
// match no branch and be read as key and state alone, with no error to show for it.
Error ReadStateRequest(const json::RawObject& params, std::string_view verb, StateRequest& out) {
  json::RecordReader r(params);
  if (verb == "keys") {
    keysFields(r, out);
  } else if (verb == "delete") {
    deleteFields(r, out);
  } else if (verb == "create") {
    createFields(r, out);
  } else if (verb == "update") {
    updateFields(r, out);
  } else {
    readFields(r, out);
  }
  return r.error();
}

// Borrows the list of "keys" because it takes the state's name and nothing else, so no other
// member can matter. A name that does not read gives an empty string.
std::string StateOf(const json::RawObject& params) {
  StateRequest r;
  (void)ReadStateRequest(params, "keys", r);
  // The move is spelled out because a member of a local is not moved on return by itself.
  return std::move(r.State);
}

std::string EncodeEntry(const StateEntry& entry) { return json::EncodeRecord(entry); }
Result<StateEntry> DecodeEntry(std::string_view text) { return json::DecodeRecord<StateEntry>(text); }

std::string EncodeWritten(const Written& written) { return json::EncodeRecord(written); }
Result<Written> DecodeWritten(std::string_view text) { return json::DecodeRecord<Written>(text); }

std::string EncodeKeys(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (const std::string& k : keys) {
    // The text starts as one bracket, so a size above 1 means a key is already written: a and b
    // give ["a","b"], no keys give []. An empty key still adds two quotes, so the comma after it
    // is not lost.
    if (out.size() > 1) out += ',';
    json::WriteString(out, k);
  }
  return out + "]";
}
Result<std::vector<std::string>> DecodeKeys(std::string_view text) { return json::DecodeStrings(text); }

std::string EncodeChangeParams(const ChangeParams& params) { return json::EncodeRecord(params); }

bool ReadChangeParams(const json::RawObject& params, ChangeParams& out) {
  // Each plain member is read whatever its neighbours hold, so the first
  // failure is passed over on purpose.
  (void)ReadRecord(params, out);
  // With the error dropped, the raw member has to show whether a change came at all. A change
  // object with a bad member inside still gives true; a missing change or a text in its place
  // gives false.
  auto change = params.Find("change");
  if (!change || json::KindOf(*change) != json::Kind::Object) return false;
  // A value sent as null is cleared, so that callers meet one form of no value, the same as when
  // it is absent.
  if (json::IsNullOrEmpty(out.Change.Value)) out.Change.Value.clear();
  return true;
}

}  // namespace orvel::wire

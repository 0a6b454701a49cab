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

std::string EncodeEntry(const StateEntry& entry) { return json::EncodeRecord(entry); }
Result<StateEntry> DecodeEntry(std::string_view text) { return json::DecodeRecord<StateEntry>(text); }

std::string EncodeWritten(const Written& written) { return json::EncodeRecord(written); }
Result<Written> DecodeWritten(std::string_view text) { return json::DecodeRecord<Written>(text); }

std::string EncodeKeys(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (const std::string& k : keys) {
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
  auto change = params.Find("change");
  if (!change || json::KindOf(*change) != json::Kind::Object) return false;
  if (json::IsNullOrEmpty(out.Change.Value)) out.Change.Value.clear();
  return true;
}

}  // namespace orvel::wire

// The bus's records and their Fields.
#include "sdk/wire/bus.h"

#include "sdk/json/record_writer.h"
#include "sdk/wire/read.h"

namespace orvel::wire {

using json::Omit;
using json::RecordOf;

// Each Fields template lists a record's members once for both directions: EncodeRecord drives it
// to write and ReadRecord drives it to read, so a member added here is written and read alike. The
// calls stand in sorted order, the order the encoded bytes must have. EventParams reaches
// Envelope's own list through v.Record.
template <class V, RecordOf<Subscription> R>
void Fields(V& v, R& r) {
  v.Text("pattern", r.Pattern);
}

template <class V, RecordOf<AskParams> R>
void Fields(V& v, R& r) {
  v.RawValue("body", r.Body);
  v.Text("key", r.Key);
}

template <class V, RecordOf<SeatPublication> R>
void Fields(V& v, R& r) {
  v.RawValue("body", r.Body);
  v.Text("id", r.Id);
  v.Text("subject", r.Subject);
}

template <class V, RecordOf<Envelope> R>
void Fields(V& v, R& r) {
  v.RawValue("body", r.Body);
  // Empty headers leave the member out, while an empty Body is still written as null.
  v.TextMap("headers", r.Headers, Omit::WhenEmpty);
  v.Text("key", r.Key);
  v.Text("node", r.Node);
}

template <class V, RecordOf<EventParams> R>
void Fields(V& v, R& r) {
  // An envelope with a failing member, such as a numeric key, leaves the optional empty rather
  // than half filled.
  v.Record("envelope", r.Envelope, Omit::WhenEmpty);
}

std::string EncodeSubscription(const Subscription& s) { return json::EncodeRecord(s); }
Error ReadSubscription(const json::RawObject& params, Subscription& out) { return ReadRecord(params, out); }

std::string EncodeAsk(const AskParams& a) { return json::EncodeRecord(a); }
Error ReadAsk(const json::RawObject& params, AskParams& out) { return ReadRecord(params, out); }

std::string EncodeSeatPublication(const SeatPublication& p) { return json::EncodeRecord(p); }
Error ReadSeatPublication(const json::RawObject& params, SeatPublication& out) { return ReadRecord(params, out); }

std::string EncodeEventParams(const EventParams& p) { return json::EncodeRecord(p); }
Error ReadEventParams(const json::RawObject& params, EventParams& out) { return ReadRecord(params, out); }

}  // namespace orvel::wire

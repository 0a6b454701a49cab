// The declined requests' records and their Fields.
#include "sdk/wire/declined.h"

#include "sdk/json/record_writer.h"
#include "sdk/wire/read.h"

namespace orvel::wire {

using json::RecordOf;

// Reads the few members that a refusal names and goes on whatever fails: the error of ReadRecord
// is dropped, so a wrongly typed member leaves an empty string. ReadWorkParams alone also reports
// whether its object was there.
template <class V, RecordOf<WatchNamed> R>
void Fields(V& v, R& r) {
  v.Text("watch", r.Watch);
}

template <class V, RecordOf<ProofParams> R>
void Fields(V& v, R& r) {
  v.Text("subject", r.Subject);
}

template <class V, RecordOf<Work> R>
void Fields(V& v, R& r) {
  v.Text("subject", r.Subject);
}

template <class V, RecordOf<WorkParams> R>
void Fields(V& v, R& r) {
  v.Record("work", r.Work);
}

namespace {

template <class T>
T readWhatReads(const json::RawObject& params) {
  T out{};
  (void)ReadRecord(params, out);
  return out;
}

}  // namespace

WatchNamed ReadWatchNamed(const json::RawObject& params) { return readWhatReads<WatchNamed>(params); }
ProofParams ReadProofParams(const json::RawObject& params) { return readWhatReads<ProofParams>(params); }
bool ReadWorkParams(const json::RawObject& params, WorkParams& out) {
  (void)ReadRecord(params, out);
  // The raw member is checked because Subject is empty both for {"work":{}} and for {}: the first
  // gives true, the second false.
  auto work = params.Find("work");
  return work && json::KindOf(*work) == json::Kind::Object;
}

}  // namespace orvel::wire

// The JSON form of a seat path.
#include "sdk/catalogue/seat.h"

#include "sdk/json/record_writer.h"

namespace orvel::catalogue {

template <class V, json::RecordOf<SeatPath> R>
void Fields(V& v, R& r) {
  v.Text("path", r.Path);
  v.Text("steps-back-for", r.StepsBackFor, json::Omit::WhenEmpty);
}

std::string SeatPathJson(const SeatPath& path) { return json::EncodeRecord(path); }

}  // namespace orvel::catalogue

// The JSON form of a seat path.
#include "sdk/catalogue/seat.h"

#include "sdk/json/writer.h"

namespace orvel::catalogue {

std::string SeatPathJson(const SeatPath& path) {
  std::string out = "{";
  bool first = true;
  json::WriteKey(out, "path", first);
  json::WriteString(out, path.Path);
  if (!path.StepsBackFor.empty()) {
    json::WriteKey(out, "steps-back-for", first);
    json::WriteString(out, path.StepsBackFor);
  }
  out += '}';
  return out;
}

}  // namespace orvel::catalogue

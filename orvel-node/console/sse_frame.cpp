/*
 * Writes the id and event fields first, then cuts the data at its line breaks in one pass, and
 * closes with the blank line that ends the event.
 */
#include "orvel-node/console/sse_frame.h"

#include <fmt/format.h>

namespace orvel::console {

namespace {

std::string oneLine(std::string_view text) {
  std::string out;
  for (char c : text) out += (c == '\r' || c == '\n') ? ' ' : c;
  return out;
}

}  // namespace

std::string SseFrame(std::string_view event, std::string_view data, std::uint64_t id) {
  std::string out = fmt::format("id: {}\nevent: {}\n", id, oneLine(event));
  std::size_t start = 0;
  // The extra step at i == data.size() writes the tail, so empty data still gets one data line.
  for (std::size_t i = 0; i <= data.size(); ++i) {
    if (i < data.size() && data[i] != '\r' && data[i] != '\n') continue;
    out += "data: ";
    out.append(data.substr(start, i - start));
    out += '\n';
    // CR LF is one break: "a\r\nb" gives two data lines, not three.
    if (i < data.size() && data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
    start = i + 1;
  }
  out += '\n';
  return out;
}

}  // namespace orvel::console

// Pages of the conditions list. The list answered whole can outgrow what
// one bus message carries (some 800 open conditions); a caller across the
// bus asks for it in pages: "paged" "true" for the first, then "after" set
// to the "next" of the page before, until an answer has no "next". Each
// page's answer stays within kListPageBytes. A caller that asks for no
// page gets the whole list as ever.
//
// The cursor names the last condition listed by its place in the list's
// order (urgent first, then oldest, then by key), so a page goes on after
// it whether or not that condition is still open.
//
// Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/base/error.h"
#include "sdk/health/records.h"

namespace orvel::conditions {

// The most bytes of one page's answer: under the 262,016 bytes one bus
// message carries as an answer, with room for its envelope.
inline constexpr std::size_t kListPageBytes = 240 * 1024;

struct ListCursor {
  bool urgent = false;
  std::int64_t raised = 0;  // nanoseconds since the Unix epoch
  std::string key;

  friend bool operator==(const ListCursor&, const ListCursor&) = default;
};

// The cursor after `c`: "u" or "w", "-", its raised instant in nanoseconds,
// "-", its key.
std::string CursorAfter(const health::Condition& c);
// Reads a cursor back; a text CursorAfter did not make fails with
// "<text> is not a cursor of this list: give the next of the page before".
Result<ListCursor> ParseCursor(std::string_view text);
// Whether `c` comes after the cursor in the list's order.
bool ComesAfter(const health::Condition& c, const ListCursor& cursor);

}  // namespace orvel::conditions

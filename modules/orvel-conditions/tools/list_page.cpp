// The conditions list's page cursor.
#include "modules/orvel-conditions/tools/list_page.h"

#include <charconv>

#include <fmt/format.h>

#include "sdk/gofmt/gofmt.h"

namespace orvel::conditions {

namespace {

std::int64_t nanosOf(health::Instant t) { return std::chrono::duration_cast<health::Nanos>(t.time_since_epoch()).count(); }

}  // namespace

// An urgent condition raised 5 ns after the epoch with key "a.b" gives "u-5-a.b". Every severity
// but urgent is written as "w".
std::string CursorAfter(const health::Condition& c) {
  return fmt::format("{}-{}-{}", c.Severity == health::kUrgent ? 'u' : 'w', nanosOf(c.Raised), c.Key);
}

Result<ListCursor> ParseCursor(std::string_view text) {
  auto refuse = [&] {
    return Fail(Error::New(fmt::format("{} is not a cursor of this list: give the next of the page before",
                                       gofmt::Quote(text))));
  };
  // The shortest cursor is five characters, as in "u-0-k".
  if (text.size() < 5 || (text[0] != 'u' && text[0] != 'w') || text[1] != '-') return refuse();
  ListCursor c;
  c.urgent = text[0] == 'u';
  const char* begin = text.data() + 2;
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(begin, end, c.raised);
  // The number ends at the first character that is not a digit, which must be the dash before a
  // key that is not empty. Later dashes belong to the key, so "w-5-a-b" has the key "a-b".
  if (ec != std::errc() || at == begin || at == end || *at != '-' || at + 1 == end) return refuse();
  c.key = std::string(at + 1, end);
  return c;
}

bool ComesAfter(const health::Condition& c, const ListCursor& cursor) {
  const bool urgent = c.Severity == health::kUrgent;
  // When the severities differ, c comes later exactly if the cursor is the urgent one.
  if (urgent != cursor.urgent) return cursor.urgent;
  const std::int64_t raised = nanosOf(c.Raised);
  if (raised != cursor.raised) return raised > cursor.raised;
  // Strictly greater, so the condition the cursor names is not listed twice.
  return c.Key > cursor.key;
}

}  // namespace orvel::conditions

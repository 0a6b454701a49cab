// The strict RFC 3339 form of instant members, read and written.
#include "sdk/json/instant.h"

#include <chrono>

#include <fmt/format.h>

#include "sdk/gofmt/instant.h"
#include "sdk/gofmt/quote.h"
#include "sdk/json/decode.h"

namespace orvel::json {

namespace {

// The number of `n` digits at `at`, or -1 when they are not all digits.
int digits(std::string_view s, std::size_t at, std::size_t n) {
  // A text that is too short gives -1 like a non-digit does, so callers need no length check of
  // their own. Signs and blanks are refused too.
  if (at + n > s.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

bool IsRfc3339(std::string_view s) {
  const int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  const int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  // This must come before the separators are read: a second that was found proves at least 19
  // characters, so the fixed indexes below are in range.
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return false;
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return false;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // The calendar check knows month lengths and leap years: 2024-02-29 passes, 2023-02-29 does not.
  // A leap second, 60, is refused.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return false;
  std::size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    std::size_t end = at + 1;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    // A point needs at least one digit after it, so "10:00:00.Z" fails.
    if (end == at + 1) return false;
    at = end;
  }
  std::string_view zone = s.substr(at);
  if (zone == "Z") return true;
  // The zone is all the text that remains, so anything trailing fails here. The size is tested
  // first, which keeps the indexes in range.
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return false;
  const int zoneHour = digits(zone, 1, 2), zoneMinute = digits(zone, 4, 2);
  return zoneHour >= 0 && zoneMinute >= 0 && zoneHour <= 23 && zoneMinute <= 59;
}

Result<Instant> DecodeInstant(std::string_view raw) {
  if (IsNullOrEmpty(raw)) return Instant{};
  if (KindOf(raw) != Kind::String) return Fail(Mismatch(raw, "an instant"));
  auto text = DecodeString(raw);
  if (!text) return Fail(text.error());
  // The zero text is matched before parsing, so what InstantText writes for an unset instant reads
  // back as exactly Instant{}.
  if (*text == kZeroInstantText) return Instant{};
  Instant t;
  // The strict form is checked first, so the parser sees only texts that passed it; it may still
  // refuse one, which gives the same error.
  if (!IsRfc3339(*text) || !gofmt::ParseRfc3339(*text, t)) {
    return Fail(
        Error::New(fmt::format("json: the text {} is not an RFC 3339 instant this reader holds", gofmt::Quote(*text))));
  }
  return t;
}

std::string InstantText(Instant t) {
  if (t == Instant{}) return std::string(kZeroInstantText);
  return gofmt::Rfc3339Nano(t);
}

std::string InstantSecondsText(Instant t) {
  if (t == Instant{}) return std::string(kZeroInstantText);
  return gofmt::Rfc3339Seconds(t);
}

void WriteInstant(std::string& out, Instant t) {
  // Instant texts hold nothing to escape.
  out += '"';
  out += InstantText(t);
  out += '"';
}

Error MemberInstant(const RawObject& obj, std::string_view key, Instant& out) {
  auto raw = obj.Find(key);
  // Returning here keeps the caller's value on null, where DecodeInstant would give the zero
  // instant.
  if (!raw || IsNullOrEmpty(*raw)) return Error();
  auto t = DecodeInstant(*raw);
  if (!t) return InMember(key, t.error());
  out = *t;
  return Error();
}

Error MemberOptionalInstant(const RawObject& obj, std::string_view key, std::optional<Instant>& out) {
  auto raw = obj.Find(key);
  if (!raw) return Error();
  // Unlike in MemberInstant, null clears the value; only an absent member leaves it as it was.
  if (IsNullOrEmpty(*raw)) {
    out.reset();
    return Error();
  }
  auto t = DecodeInstant(*raw);
  if (!t) return InMember(key, t.error());
  // The zero text leaves the optional set, holding Instant{}, which differs from the empty
  // optional that null gives.
  out = *t;
  return Error();
}

}  // namespace orvel::json

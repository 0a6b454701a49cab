// Reading instants and nested records from raw member texts.
#include "sdk/health/json_read.h"

#include "sdk/gofmt/gofmt.h"
#include "sdk/json/decode.h"

namespace orvel::health::jsonread {

namespace {

// What the orvel's Go peers write for a time they never set.
constexpr std::string_view kZeroInstantText = "0001-01-01T00:00:00Z";

}  // namespace



Result<json::RawObject> SplitRecord(std::string_view raw) {
  // A null becomes "{}" so that callers get an object in which no member is found, with no special
  // case of their own.
  if (json::TrimBlanks(raw) == "null") return json::RawObject::Split("{}");
  return json::RawObject::Split(raw);
}

Result<Instant> DecodeInstant(std::string_view raw) {
  if (json::IsNullOrEmpty(raw)) return Instant{};
  if (json::KindOf(raw) != json::Kind::String) return Fail(Mismatch(raw, "an instant"));
  auto text = json::DecodeString(raw);
  if (!text) return Fail(text.error());
  // This comes before the parse because Instant holds years from 1678 on, so year 1 would be
  // refused.
  if (*text == kZeroInstantText) return Instant{};
  Instant t;
  if (!gofmt::ParseRfc3339(*text, t)) {
    return Fail(Error::New(fmt::format("json: the text {} is not an RFC 3339 instant this reader holds",
                                       gofmt::Quote(*text))));
  }
  return t;
}

std::string InstantText(Instant t) {
  // The other half of DecodeInstant's rule: the zero instant goes out as year 1 and comes back as
  // Instant{}.
  if (t == Instant{}) return std::string(kZeroInstantText);
  return gofmt::Rfc3339Nano(t);
}

void WriteInstant(std::string& out, Instant t) {
  // Instant texts hold nothing to escape.
  out += '"';
  out += InstantText(t);
  out += '"';
}

Error MemberInstant(const json::RawObject& obj, std::string_view key, Instant& out) {
  auto raw = obj.Find(key);
  if (!raw || json::IsNullOrEmpty(*raw)) return Error();
  auto t = DecodeInstant(*raw);
  if (!t) return InMember(key, t.error());
  // Assigned only after the decoding worked, so a failure leaves `out` as it was.
  out = *t;
  return Error();
}

Error MemberOptionalInstant(const json::RawObject& obj, std::string_view key, std::optional<Instant>& out) {
  auto raw = obj.Find(key);
  if (!raw) return Error();
  // Null clears a value already in `out`, while the absent member above leaves it. A year 1 text
  // does neither: it sets `out` to a present zero instant.
  if (json::IsNullOrEmpty(*raw)) {
    out.reset();
    return Error();
  }
  auto t = DecodeInstant(*raw);
  if (!t) return InMember(key, t.error());
  out = *t;
  return Error();
}

}  // namespace orvel::health::jsonread

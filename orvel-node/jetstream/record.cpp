/*
 * Turns a stream message into a Record by two routes. A consumer's delivery gives its position and
 * time through JetStream metadata, while a stored message gives them in headers, or in the
 * message's own fields when those headers are absent. Both routes strip the bucket prefix to get
 * the key, let readHeaders settle the kind, and copy the payload only for a value. The Record owns
 * its strings, so the message can be destroyed once the read returns.
 */
#include "orvel-node/jetstream/record.h"

#include <charconv>

namespace orvel::node::jetstream {
namespace {

std::optional<std::string_view> header(natsMsg* msg, const char* name) {
  const char* value = nullptr;
  if (natsMsgHeader_Get(msg, name, &value) != NATS_OK || value == nullptr) return std::nullopt;
  // The view points into the message's own header storage, so it must not outlive msg.
  return std::string_view(value);
}

template <class T>
bool parseNumber(std::string_view s, T& out) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // from_chars stops at the first character it cannot use, so the end check is what refuses "12x".
  // By then out already holds 12, so callers must go by the return value.
  return ec == std::errc() && end == s.data() + s.size();
}

// Kind and lifetime from the headers; a lifetime that does not read as whole
// seconds is not one (the entry is kept rather than expired by a guess).
void readHeaders(natsMsg* msg, Record& r) {
  // A deletion returns before the lifetime is looked at, so an Orvel-TTL beside it leaves Lifetime
  // unset.
  if (auto op = header(msg, kOperationHeader); op && (*op == "DEL" || *op == "PURGE")) {
    auto orvel = header(msg, kOrvelOpHeader);
    r.Kind = (orvel && *orvel == kExpireOp) ? RecordKind::Expire : RecordKind::Delete;
    return;
  }
  r.Kind = RecordKind::Value;
  if (auto ttl = header(msg, kLifetimeHeader)) {
    std::int64_t seconds = 0;
    // from_chars reads a minus sign, hence the check. Zero is accepted and puts the deadline at
    // the entry's own time stamp.
    if (parseNumber(*ttl, seconds) && seconds >= 0) r.Lifetime = std::chrono::seconds(seconds);
  }
}

Result<std::string> keyOf(std::string_view subject, std::string_view prefix) {
  // The <= also refuses a subject equal to the prefix, which would leave an empty key. With prefix
  // "$KV.m_s.", the subject "$KV.m_s.a.b" yields "a.b".
  if (subject.size() <= prefix.size() || subject.substr(0, prefix.size()) != prefix) {
    return Fail(Error::New("a message on " + std::string(subject) + " is not of the bucket " + std::string(prefix)));
  }
  return std::string(subject.substr(prefix.size()));
}

}  // namespace

std::optional<WallClock::Instant> Record::Deadline() const {
  if (Kind != RecordKind::Value || !Lifetime) return std::nullopt;
  return Stamp + *Lifetime;
}

bool Record::GoneAt(WallClock::Instant now) const {
  if (Kind != RecordKind::Value) return true;
  auto deadline = Deadline();
  // A value without a lifetime has no deadline and is never gone by this test.
  return deadline && now >= *deadline;
}

const char* Record::Op() const {
  switch (Kind) {
    case RecordKind::Value: return "put";
    case RecordKind::Delete: return "delete";
    case RecordKind::Expire: return "expire";
  }
  return "put";
}

Result<Record> ReadDelivered(natsMsg* msg, std::string_view subjectPrefix, std::uint64_t* pending,
                             std::uint64_t* delivery) {
  Record r;
  auto key = keyOf(natsMsg_GetSubject(msg), subjectPrefix);
  if (!key) return Fail(key.error());
  r.Key = std::move(*key);
  jsMsgMetaData* meta = nullptr;
  // The metadata is parsed from the reply subject JetStream puts on a delivery, so a message that
  // came any other way fails here.
  if (natsMsg_GetMetaData(&meta, msg) != NATS_OK) {
    return Fail(Error::New("a message on " + std::string(natsMsg_GetSubject(msg)) + " carries no stream position"));
  }
  r.Revision = meta->Sequence.Stream;
  r.Stamp = WallClock::Instant(
      std::chrono::duration_cast<WallClock::Instant::duration>(std::chrono::nanoseconds(meta->Timestamp)));
  if (pending != nullptr) *pending = meta->NumPending;
  if (delivery != nullptr) *delivery = meta->Sequence.Consumer;
  // The metadata is a separate allocation owned by this function; everything needed from it has
  // been copied out above.
  jsMsgMetaData_Destroy(meta);
  readHeaders(msg, r);
  if (r.Kind == RecordKind::Value) r.Value.assign(natsMsg_GetData(msg), natsMsg_GetDataLength(msg));
  return r;
}

Result<Record> ReadStored(natsMsg* msg, std::string_view subjectPrefix) {
  Record r;
  auto subject = header(msg, "Nats-Subject");
  // A direct get answers on the requester's inbox, so the header, when present, has to win over
  // the message's own subject.
  auto key = keyOf(subject ? *subject : std::string_view(natsMsg_GetSubject(msg)), subjectPrefix);
  if (!key) return Fail(key.error());
  r.Key = std::move(*key);
  if (auto seq = header(msg, "Nats-Sequence")) {
    if (!parseNumber(*seq, r.Revision)) return Fail(Error::New("a stored message names no readable sequence"));
  } else {
    r.Revision = natsMsg_GetSequence(msg);
  }
  if (auto stamp = header(msg, "Nats-Time-Stamp")) {
    auto t = ParseServerTime(*stamp);
    // Unlike a bad lifetime, a bad time refuses the whole message, since a deadline is computed
    // from the stamp.
    if (!t) return Fail(Error::New("a stored message carries the unreadable time " + std::string(*stamp)));
    r.Stamp = *t;
  } else {
    r.Stamp = WallClock::Instant(
        std::chrono::duration_cast<WallClock::Instant::duration>(std::chrono::nanoseconds(natsMsg_GetTime(msg))));
  }
  // Stream sequences start at 1, so zero means that neither the header nor the message gave a
  // position.
  if (r.Revision == 0) return Fail(Error::New("a stored message names no sequence"));
  readHeaders(msg, r);
  if (r.Kind == RecordKind::Value) r.Value.assign(natsMsg_GetData(msg), natsMsg_GetDataLength(msg));
  return r;
}

std::optional<WallClock::Instant> ParseServerTime(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.fraction]Z
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s.back() != 'Z') {
    return std::nullopt;
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!parseNumber(s.substr(0, 4), year) || !parseNumber(s.substr(5, 2), month) || !parseNumber(s.substr(8, 2), day) ||
      !parseNumber(s.substr(11, 2), hour) || !parseNumber(s.substr(14, 2), minute) ||
      !parseNumber(s.substr(17, 2), second)) {
    return std::nullopt;
  }
  std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
  // Second 60 admits a leap second, which the sum below carries into the next minute: 23:59:60
  // becomes 00:00:00 of the next day.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::int64_t nanos = 0;
  // Drops the 19 characters up to the seconds and the final Z, leaving either nothing or the dot
  // with its digits.
  std::string_view rest = s.substr(19, s.size() - 20);
  if (!rest.empty()) {
    if (rest[0] != '.' || rest.size() < 2 || rest.size() > 10) return std::nullopt;
    std::string_view digits = rest.substr(1);
    // parseNumber would accept "-1", so the digits are checked one by one first.
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    if (!parseNumber(digits, nanos)) return std::nullopt;
    // Scales the fraction to nanoseconds: ".5" reads as 5 and is multiplied by ten eight times,
    // giving 500000000.
    for (std::size_t i = digits.size(); i < 9; ++i) nanos *= 10;
  }
  auto t = std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
           std::chrono::seconds(second) + std::chrono::nanoseconds(nanos);
  return std::chrono::time_point_cast<WallClock::Instant::duration>(t);
}

}  // namespace orvel::node::jetstream

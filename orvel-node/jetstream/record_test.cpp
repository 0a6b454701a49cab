// Messages of a bucket's stream read as entries: kinds, lifetimes, deadlines
// and the server's time stamps.
#include "orvel-node/jetstream/record.h"

#include <gtest/gtest.h>

namespace orvel::node::jetstream {
namespace {

using namespace std::chrono_literals;

// A message as a direct get answers it.
natsMsg* stored(const std::string& subject, const std::string& data,
                std::vector<std::pair<const char*, const char*>> headers) {
  // Messages outside a connection need the library opened first.
  EXPECT_EQ(nats_Open(-1), NATS_OK);
  natsMsg* msg = nullptr;
  // The message's own subject lies outside any bucket, so a key can only be read if ReadStored
  // prefers the Nats-Subject header.
  EXPECT_EQ(natsMsg_Create(&msg, "_INBOX.x", nullptr, data.data(), static_cast<int>(data.size())), NATS_OK);
  natsMsgHeader_Set(msg, "Nats-Subject", subject.c_str());
  natsMsgHeader_Set(msg, "Nats-Sequence", "42");
  natsMsgHeader_Set(msg, "Nats-Time-Stamp", "2026-12-20T13:32:07.5Z");
  // Set last, so a case that names one of the three headers above replaces its value.
  for (auto& [k, v] : headers) natsMsgHeader_Set(msg, k, v);
  // The caller owns the message and must destroy it.
  return msg;
}

TEST(ReadStored, TellsValuesDeletionsAndExpiriesApart) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> headers;
    RecordKind kind;
    const char* op;
    std::optional<std::chrono::seconds> lifetime;
  };
  // "ninety" leaves a plain value without a lifetime rather than an error, and the last row shows
  // a lifetime on a deletion being ignored.
  for (const Case& c : std::vector<Case>{
           {{}, RecordKind::Value, "put", std::nullopt},
           {{{"Orvel-TTL", "90"}}, RecordKind::Value, "put", 90s},
           {{{"Orvel-TTL", "ninety"}}, RecordKind::Value, "put", std::nullopt},
           {{{"KV-Operation", "DEL"}}, RecordKind::Delete, "delete", std::nullopt},
           {{{"KV-Operation", "PURGE"}}, RecordKind::Delete, "delete", std::nullopt},
           {{{"KV-Operation", "DEL"}, {"Orvel-Op", "expire"}}, RecordKind::Expire, "expire", std::nullopt},
           {{{"KV-Operation", "DEL"}, {"Orvel-TTL", "5"}}, RecordKind::Delete, "delete", std::nullopt},
       }) {
    // Deletions and expiries get a payload too, so the empty Value expected below proves that it
    // is left out on purpose.
    natsMsg* msg = stored("$KV.m_s.a.b", "{\"x\": 1.50}", c.headers);
    auto r = ReadStored(msg, "$KV.m_s.");
    // Destroyed before the checks: the record must stand on its own copies, and a failed ASSERT
    // then leaks nothing.
    natsMsg_Destroy(msg);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->Key, "a.b");
    EXPECT_EQ(r->Revision, 42u);
    EXPECT_EQ(r->Kind, c.kind);
    EXPECT_STREQ(r->Op(), c.op);
    EXPECT_EQ(r->Lifetime, c.lifetime);
    EXPECT_EQ(r->Value, c.kind == RecordKind::Value ? "{\"x\": 1.50}" : "");
  }
}

TEST(Record, IsGoneFromItsDeadlineOn) {
  natsMsg* msg = stored("$KV.m_s.k", "1", {{"Orvel-TTL", "2"}});
  auto r = ReadStored(msg, "$KV.m_s.");
  natsMsg_Destroy(msg);
  ASSERT_TRUE(r.has_value());
  // The same time text that stored() writes. With a lifetime of 2 seconds the deadline is
  // 13:32:09.5, and the checks below fall one millisecond before it and exactly on it.
  WallClock::Instant stamp = *ParseServerTime("2026-12-20T13:32:07.5Z");
  EXPECT_EQ(r->Stamp, stamp);
  EXPECT_EQ(r->Deadline(), stamp + 2s);
  EXPECT_FALSE(r->GoneAt(stamp + 1999ms));
  EXPECT_TRUE(r->GoneAt(stamp + 2s));

  // Without a lifetime the value still stands after 1000 hours, while the deletion below is gone
  // from its own time stamp.
  Record plain{"k", 1, RecordKind::Value, "1", std::nullopt, stamp};
  EXPECT_FALSE(plain.GoneAt(stamp + 1000h));
  Record deleted{"k", 2, RecordKind::Delete, "", std::nullopt, stamp};
  EXPECT_TRUE(deleted.GoneAt(stamp));
}

TEST(ReadStored, RefusesAMessageOfAnotherBucket) {
  // This subject is longer than the expected prefix, so it is the comparison of the text, not the
  // length check, that refuses it.
  natsMsg* msg = stored("$KV.other.k", "1", {});
  auto r = ReadStored(msg, "$KV.m_s.");
  natsMsg_Destroy(msg);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "a message on $KV.other.k is not of the bucket $KV.m_s.");
}

TEST(ParseServerTime, ReadsUtcWithAnyFractionAndRefusesTheRest) {
  using std::chrono::sys_days;
  using namespace std::chrono;
  auto day = sys_days(year(2026) / 12 / 20);
  EXPECT_EQ(ParseServerTime("2026-12-20T00:00:00Z"), day);
  // Equality to the last digit holds only while WallClock::Instant keeps whole nanoseconds.
  EXPECT_EQ(ParseServerTime("2026-12-20T13:32:07.123456789Z"), day + 13h + 32min + 7s + 123456789ns);
  // A single digit counts as tenths: 1 padded to nine digits is 100000000 nanoseconds.
  EXPECT_EQ(ParseServerTime("2026-12-20T13:32:07.1Z"), day + 13h + 32min + 7s + 100ms);
  // The rows fail at different steps: the separators, the final Z, the calendar date, a dot
  // without digits, a sign in the fraction, and a tenth fraction digit.
  for (const char* bad :
       {"", "2026-12-20 13:32:07Z", "2026-12-20T13:32:07", "2026-13-20T13:32:07Z", "2026-12-20T13:32:07.Z",
        "2026-12-20T13:32:07.-1Z", "2026-12-20T13:32:07+01:00", "2026-12-20T13:32:07.1234567891Z"}) {
    EXPECT_EQ(ParseServerTime(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace orvel::node::jetstream

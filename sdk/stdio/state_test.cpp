/*
 * Drives KeptState against a played runtime and checks both the requests it sends and how it reads
 * the answers. An operation blocks until it is answered, so each test starts it on a second
 * thread, answers from the test thread, and then collects the result from the future. Requests
 * must be answered in the order they are read, since every answer carries the id of its request.
 * Retry delays and log lines go to a fake clock and a vector held by the fixture, which lets the
 * retry tests check exact delays and messages.
 */
#include "sdk/stdio/state.h"

#include <gtest/gtest.h>

#include <future>

#include <fmt/format.h>

#include "orvel-node/testing/served_module.h"
#include "sdk/base/testing/ok.h"
#include "sdk/json/writer.h"
#include "sdk/kvlimit/kvlimit.h"
#include "sdk/stdio/testing/fake_clock.h"

namespace orvel::stdio {
namespace {

using namespace std::chrono_literals;
using node::testing::ServedModule;
using testing::FakeClock;

// Plays the runtime for one request: reads it, checks its method, answers.
json::Value Answer(ServedModule& m, std::string_view method, std::string_view answerMembers) {
  json::Value request = m.NextValue();
  EXPECT_EQ(request["method"], method);
  // The id is copied from the request, so the answer reaches the call that is waiting for it.
  // `answerMembers` is pasted in as it stands, which lets a test send a result, an error or
  // neither.
  m.Send(fmt::format(R"({{"jsonrpc":"2.0","id":{},{}}})", json::Write(request["id"]), answerMembers));
  return request;
}

template <class F>
auto InBackground(F f) {
  // The async policy forces a real thread; a deferred call would not send anything until get().
  // The future's destructor waits for the call to end, so a test that leaves early with a request
  // unanswered stays blocked until that call returns.
  return std::async(std::launch::async, std::move(f));
}

class KeptStateTest : public ::testing::Test {
 protected:
  ServedModule m{{}};
  FakeClock clock_;
  std::vector<std::string> logged_;
  // The handle keeps a pointer to `clock_` and a callback into `logged_`, so both are declared
  // before it and outlive it.
  KeptState s{"s", busretry::Options{&clock_, [this](std::string_view line) { logged_.emplace_back(line); }}};
};

TEST_F(KeptStateTest, WritesSendTheValueEmbeddedAndReturnTheRevision) {
  auto created = InBackground([&] { return s.Create("k", json::Value{{"b", 1}, {"a", "<"}}); });
  // This revision is the largest 64-bit unsigned number; a detour through a signed integer or a
  // double would lose it.
  json::Value request = Answer(m, "orvel/state.create", R"("result":{"revision":18446744073709551615})");
  EXPECT_EQ(json::Write(request["params"]), R"({"key":"k","state":"s","value":{"a":"\u003c","b":1}})");
  EXPECT_EQ(created.get().value(), 18446744073709551615ull);

  auto updated = InBackground([&] { return s.Update("k", JsonText{R"({"x":1.50})"}, 7); });
  // The raw line is searched here because parsing and rewriting it might not keep 1.50 as written.
  auto line = m.Next();
  ASSERT_TRUE(line);
  EXPECT_NE(line->find(R"("params":{"key":"k","revision":7,"state":"s","value":{"x":1.50}})"), std::string::npos)
      << *line;
  auto request2 = json::Parse(*line).value();
  // This answer has no "jsonrpc" member and is accepted all the same.
  m.Send(fmt::format(R"({{"id":{},"result":{{"revision":8}}}})", json::Write(request2["id"])));
  EXPECT_EQ(updated.get().value(), 8u);

  auto ttl = InBackground([&] { return s.CreateTTL("t", json::Value(true), 2500ms); });
  request = Answer(m, "orvel/state.create", R"("result":{"revision":9})");
  EXPECT_EQ(request["params"]["ttl_seconds"], 2);
  EXPECT_EQ(ttl.get().value(), 9u);

  auto deleted = InBackground([&] { return s.Delete("k"); });
  request = Answer(m, "orvel/state.delete", R"("result":null)");
  EXPECT_EQ(json::Write(request["params"]), R"({"key":"k","state":"s"})");
  EXPECT_OK(deleted.get());
}

TEST_F(KeptStateTest, ADeleteCarriesARevisionOnlyWhenGiven) {
  // The zero case proves that a given revision of 0 is not mistaken for none, and the last case
  // covers the top of the range.
  struct Case {
    std::optional<std::uint64_t> revision;
    const char* params;
  } cases[] = {
      {std::nullopt, R"("params":{"key":"k","state":"s"})"},
      {7, R"("params":{"key":"k","revision":7,"state":"s"})"},
      {0, R"("params":{"key":"k","revision":0,"state":"s"})"},
      {18446744073709551615ull, R"("params":{"key":"k","revision":18446744073709551615,"state":"s"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    auto deleted = InBackground([&] { return s.Delete("k", c.revision); });
    auto line = m.Next();
    ASSERT_TRUE(line);
    EXPECT_NE(line->find(R"("method":"orvel/state.delete")"), std::string::npos) << *line;
    EXPECT_NE(line->find(c.params), std::string::npos) << *line;
    auto request = json::Parse(*line).value();
    m.Send(fmt::format(R"({{"id":{},"jsonrpc":"2.0","result":{{}}}})", json::Write(request["id"])));
    EXPECT_OK(deleted.get());
  }

  // A revision that is not the latest any more is refused as a stale update is.
  auto stale = InBackground([&] { return s.Delete("k", 3); });
  // The error code makes this count as ErrChanged, while the text stays exactly what the runtime
  // sent.
  Answer(m, "orvel/state.delete", R"("error":{"code":-32010,"message":"the revision is not the latest"})");
  Error err = stale.get();
  EXPECT_EQ(err.text(), "the revision is not the latest");
  EXPECT_TRUE(is(err, ErrChanged));
}

TEST(KeptStateTtl, WholeSecondsAtLeastOne) {
  struct Case {
    Duration ttl;
    std::int64_t seconds;
  } cases[] = {{0s, 1}, {500ms, 1}, {1900ms, 1}, {90s, 90}, {2500ms, 2}, {-5s, 1}};
  // 1900ms must give 1, not a rounded 2, and -5s must give 1 as well.
  for (const auto& c : cases) EXPECT_EQ(KeptState::TtlSeconds(c.ttl), c.seconds) << c.ttl.count();
}

TEST_F(KeptStateTest, ReadsDecodeEntriesKeysAndMissingValues) {
  // A null result and an answer with no result at all must both read as "no value", not as an
  // error.
  struct Case {
    const char* answer;
    bool found;
  } cases[] = {{R"("result":null)", false},
               {R"("other":1)", false},
               {R"("result":{"key":"k","value":{"a": 1.50},"revision":3})", true}};
  for (const auto& c : cases) {
    auto got = InBackground([&] { return s.Get("k"); });
    json::Value request = Answer(m, "orvel/state.get", c.answer);
    EXPECT_EQ(json::Write(request["params"]), R"({"key":"k","state":"s"})");
    auto entry = got.get();
    ASSERT_OK(entry);
    ASSERT_EQ(entry->has_value(), c.found) << c.answer;
    if (c.found) {
      EXPECT_EQ((*entry)->Key, "k");
      EXPECT_EQ((*entry)->Value, R"({"a": 1.50})");  // byte for byte
      EXPECT_EQ((*entry)->Revision, 3u);
    }
  }
  auto keys = InBackground([&] { return s.Keys(); });
  json::Value request = Answer(m, "orvel/state.keys", R"("result":null)");
  EXPECT_EQ(json::Write(request["params"]), R"({"state":"s"})");
  // A null list of keys decodes to an empty vector.
  EXPECT_TRUE(keys.get().value().empty());
  keys = InBackground([&] { return s.Keys(); });
  Answer(m, "orvel/state.keys", R"("result":["a","b"])");
  EXPECT_EQ(keys.get().value(), (std::vector<std::string>{"a", "b"}));

  auto bad = InBackground([&] { return s.Get("k"); });
  // This entry lacks its key and value, and its revision is a string. Get must fail instead of
  // returning a half-filled entry.
  Answer(m, "orvel/state.get", R"("result":{"revision":"x"})");
  EXPECT_FALSE(bad.get());
}

TEST_F(KeptStateTest, ConflictsCountAsChangedWhateverTheVerb) {
  // A read sends no revision, yet the same error code must still count as ErrChanged: the mapping
  // hangs on the code, not on the operation.
  for (const char* method : {"orvel/state.update", "orvel/state.get"}) {
    auto got = InBackground([&]() -> Error {
      if (std::string_view(method) == "orvel/state.get") {
        auto r = s.Get("k");
        return r ? Error() : r.error();
      }
      auto r = s.Update("k", json::Value(1), 1);
      return r ? Error() : r.error();
    });
    Answer(m, method, R"("error":{"code":-32010,"message":"revision mismatch"})");
    Error err = got.get();
    EXPECT_EQ(err.text(), "revision mismatch");
    EXPECT_TRUE(is(err, ErrChanged)) << method;
  }
}

TEST_F(KeptStateTest, SizeLimitIsCheckedBeforeSendingAndBusRefusalsCountAsTooLarge) {
  // 262014 letters and two quotes make 262016 bytes, the largest value accepted. That is 128 bytes
  // under the 262144 named in the message, which counts headers too.
  std::string fits(262016 - 2, 'x');  // the JSON text adds two quotes
  auto ok = InBackground([&] { return s.Create("k", json::Value(fits)); });
  Answer(m, "orvel/state.create", R"("result":{"revision":1})");
  EXPECT_OK(ok.get());

  // One letter more makes 262017 bytes. The call needs no second thread, because it fails before
  // anything is sent and so waits for no answer.
  auto big = s.Create("k", json::Value(fits + "x"));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(),
            "the value for k in the state s is 262017 bytes, over the 262144 bytes the bucket takes (headers "
            "included): it is refused and written again it is refused again; split it over keys or keep it in "
            "the object store with its name in the key");
  EXPECT_TRUE(is(big.error(), kvlimit::ErrTooLarge));
  m.ExpectSilence();  // nothing was sent

  auto refused = InBackground([&] { return s.Update("k", json::Value("v"), 1); });
  // Here the value passes the local check and the bus refuses it. The error must become the
  // too-large one, with the bus's own words kept at the end.
  Answer(m, "orvel/state.update", R"("error":{"code":-32000,"message":"nats: maximum payload exceeded"})");
  auto err = refused.get();
  ASSERT_FALSE(err);
  EXPECT_TRUE(is(err.error(), kvlimit::ErrTooLarge));
  // The value v is 3 bytes because its two quotes are counted.
  EXPECT_NE(err.error().text().find("is 3 bytes, over the 262144 bytes"), std::string::npos);
  EXPECT_TRUE(err.error().text().ends_with(" (the bus: nats: maximum payload exceeded)")) << err.error().text();
}

TEST_F(KeptStateTest, UndeliveredRequestsAreRetriedWithNewIdsAndOthersReturnAtOnce) {
  auto got = InBackground([&] { return s.Get("k"); });
  std::vector<std::string> ids;
  // Both texts mean that the request was not delivered, and the first also shows that capital
  // letters do not matter. Two failures and one success make three requests with two sleeps
  // between them, 250ms and then 500ms.
  for (const char* text : {"No Responders available", "jetstream not enabled for account"}) {
    json::Value r = Answer(m, "orvel/state.get", fmt::format(R"("error":{{"code":-32000,"message":"{}"}})", text));
    ids.push_back(r["id"].get<std::string>());
  }
  json::Value last = Answer(m, "orvel/state.get", R"("result":null)");
  ids.push_back(last["id"].get<std::string>());
  ASSERT_OK(got.get());
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
  EXPECT_EQ(clock_.sleeps(), (std::vector<std::chrono::nanoseconds>{250ms, 500ms}));

  auto other = InBackground([&] { return s.Get("k"); });
  // The code is the same -32000 as in the retried errors, so the message alone decides. The
  // silence afterwards shows that no second request went out.
  Answer(m, "orvel/state.get", R"("error":{"code":-32000,"message":"permission denied"})");
  EXPECT_EQ(other.get().error().text(), "permission denied");
  m.ExpectSilence();
}

TEST_F(KeptStateTest, RetriesGiveUpAfterThirtySecondsAndSayWhy) {
  auto got = InBackground([&] { return s.Delete("k"); });
  // The loop must answer exactly as many attempts as the retry makes. With fewer answers the call
  // would still be waiting, and with more the loop would wait for a request that does not come.
  for (int i = 0; i < 12; ++i) Answer(m, "orvel/state.delete", R"("error":{"code":-32000,"message":"no responders"})");
  Error err = got.get();
  EXPECT_EQ(err.text(),
            "the state s, delete k: the bus answered nothing for 32s, asked again until then (a user-list reload "
            "drops the account's imports for a few seconds; this was longer): no responders");
  // Twelve failed attempts leave a single log line, the final error with a prefix and a newline.
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_EQ(logged_[0], "[orvel-sdk] " + err.text() + "\n");
  m.ExpectSilence();
}

}  // namespace
}  // namespace orvel::stdio

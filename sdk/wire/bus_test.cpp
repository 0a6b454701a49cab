// The bus's records: the bytes each gives, read back, and what a reading
// keeps when a member fails.
#include "sdk/wire/bus.h"

#include <string>

#include <gtest/gtest.h>

#include "sdk/base/testing/ok.h"

namespace orvel::wire {
namespace {

// The tests compare whole encoded strings, which pins member order, escaping and the null written
// for an empty body. They then read literals back through Split to see which members survive when
// a neighbour fails.
json::RawObject Split(std::string_view text) {
  auto obj = json::RawObject::Split(text);
  EXPECT_TRUE(obj) << text;
  return *obj;
}

TEST(BusTest, RequestsWriteTheirMembersInSortedOrder) {
  EXPECT_EQ(EncodeSubscription({"machine.*.disk"}), R"({"pattern":"machine.*.disk"})");
  EXPECT_EQ(EncodeAsk({"", "bucketlink.bucketlink.link@node-a"}),
            R"({"body":null,"key":"bucketlink.bucketlink.link@node-a"})");
  EXPECT_EQ(EncodeAsk({R"({"n":1})", "m.t"}), R"({"body":{"n":1},"key":"m.t"})");
  EXPECT_EQ(EncodeSeatPublication({R"([1])", "id-<1>", "seat.health"}),
            R"({"body":[1],"id":"id-\u003c1\u003e","subject":"seat.health"})");
}

TEST(BusTest, RequestsReadBack) {
  SeatPublication p;
  ASSERT_OK(ReadSeatPublication(Split(R"({"subject":"s","id":"i","body":{"a":[1]}})"), p));
  EXPECT_EQ(p.Subject, "s");
  EXPECT_EQ(p.Id, "i");
  EXPECT_EQ(p.Body, R"({"a":[1]})");

  // A member that fails is the error; the others still read.
  SeatPublication odd;
  // The subject comes after the id in the Fields list, so finding it read shows that reading goes
  // on past the failure.
  Error err = ReadSeatPublication(Split(R"({"subject":"s","id":7})"), odd);
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find(R"(the member "id")"), std::string::npos) << err.text();
  EXPECT_EQ(odd.Subject, "s");
  EXPECT_TRUE(odd.Body.empty());  // absent

  AskParams ask;
  ASSERT_OK(ReadAsk(Split(R"({"key":"m.t","body":null})"), ask));
  EXPECT_EQ(ask.Key, "m.t");
  // A body sent as null keeps the text null, while an absent one stays empty. Code that treats
  // both as no body has to test for both.
  EXPECT_EQ(ask.Body, "null");

  Subscription s;
  EXPECT_TRUE(ReadSubscription(Split(R"({"pattern":["x"]})"), s));
  EXPECT_TRUE(s.Pattern.empty());
}

TEST(BusTest, EventsRoundTrip) {
  EventParams p;
  // The headers are given with b first, but the std::map sorts them, so a comes first in the text.
  p.Envelope = Envelope{"", {{"b", "2"}, {"a", "<1>"}}, "machine.n1", "node-a"};
  const std::string text = EncodeEventParams(p);
  EXPECT_EQ(text, R"({"envelope":{"body":null,"headers":{"a":"\u003c1\u003e","b":"2"},"key":"machine.n1",)"
                  R"("node":"node-a"}})");
  EventParams back;
  ASSERT_OK(ReadEventParams(Split(text), back));
  ASSERT_TRUE(back.Envelope);
  // The round trip is not exact for an empty body: it is written as null and comes back as that
  // text.
  EXPECT_EQ(back.Envelope->Body, "null");
  EXPECT_EQ(back.Envelope->Headers, p.Envelope->Headers);
  EXPECT_EQ(back.Envelope->Key, "machine.n1");
  EXPECT_EQ(back.Envelope->Node, "node-a");

  p.Envelope = Envelope{R"({"v":1})", {}, "t", "n"};
  EXPECT_EQ(EncodeEventParams(p), R"({"envelope":{"body":{"v":1},"key":"t","node":"n"}})");

  // No envelope, or one whose members do not read, gives none.
  for (const char* text : {"{}", R"({"envelope":null})", R"({"envelope":{"key":1}})",
                           R"({"envelope":{"key":"t","headers":{"a":1}}})"}) {
    EventParams none;
    (void)ReadEventParams(Split(text), none);
    // In the last text the key reads, but the number under headers is no text, and that one
    // failure drops the whole envelope.
    EXPECT_FALSE(none.Envelope) << text;
  }
  EventParams notObject;
  // A text in place of the object is reported as an error, besides giving no envelope.
  EXPECT_TRUE(ReadEventParams(Split(R"({"envelope":"text"})"), notObject));
  EXPECT_FALSE(notObject.Envelope);
}

}  // namespace
}  // namespace orvel::wire

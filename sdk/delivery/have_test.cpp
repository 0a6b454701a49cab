// Reading and checking haves.
#include "sdk/base/testing/ok.h"
#include "sdk/delivery/have.h"

#include <gtest/gtest.h>

#include "sdk/delivery/version.h"

namespace orvel::delivery {
namespace {

// Runs JSON texts through DecodeHave and compares the record or the exact error. The tests move
// from a full record, through the rules and their order, to members of the wrong shape, nulls and
// a foreign version. Shape failures are told apart from rule failures by their message prefix, and
// a version failure by its error identity. The digest here is a well-formed value the cases share.
const std::string kD1 = "sha256:" + std::string(64, '1');

TEST(DecodeHave, ReadsEveryMemberWithCarriedRecordsAndExactRevisions) {
  // Fills every member except those tied to waiting for a yes, which a running have may not carry.
  // The fingerprint is deliberately not in the "src2:" form, since a have's fingerprint is carried
  // unchecked.
  auto h = DecodeHave(R"({"v":1,"fp":"old-form","composed":")" + kD1 + R"(","build":"b7","phase":"running",
    "health":"ok","detail":"fine","kept":["k1","k2"],"sealed":["s"],"sealed-at":{"s":"2026-01-05T10:00:00Z"},
    "user-list":{"source":"vault","revision":18446744073709551615,"wanted":"w","digest":"d","users":3,
      "at":"0001-01-01T00:00:00Z","error":"e","follows":"f","key":"k","unwatched":"u",
      "handed":{"from":"a","to":"b","users":2,"box":{"v":1,"eph":"E","iv":"I","tag":"T","ct":"C"},
        "at":"2026-01-05T10:00:00.123456789+02:00"}}})");
  // Must stop the test on failure, because the lines below dereference the result.
  ASSERT_OK(h);
  EXPECT_EQ(h->FP, "old-form");
  EXPECT_EQ(h->Composed, kD1);
  EXPECT_EQ(h->Build, "b7");
  EXPECT_EQ(h->Detail, "fine");
  EXPECT_EQ(h->Kept, (std::vector<std::string>{"k1", "k2"}));
  EXPECT_EQ(h->Sealed, (std::vector<std::string>{"s"}));
  EXPECT_EQ(h->SealedAt, (Seals{{"s", "2026-01-05T10:00:00Z"}}));
  ASSERT_TRUE(h->UserList);
  const UserListWritten& u = *h->UserList;
  EXPECT_EQ(u.Source, "vault");
  // This is the largest unsigned 64-bit number. A reader that went through a double would round it
  // to 2^64, and a signed one would overflow, so equality shows the digits are read exactly.
  EXPECT_EQ(u.Revision, 18446744073709551615u);
  EXPECT_EQ(u.Users, 3);
  // Year 1 is a valid instant and comes back as text, not as an empty field.
  EXPECT_EQ(u.At, "0001-01-01T00:00:00Z");
  EXPECT_EQ(u.Error, "e");
  EXPECT_EQ(u.Unwatched, "u");
  ASSERT_TRUE(u.Handed);
  EXPECT_EQ(u.Handed->Users, 2);
  EXPECT_EQ(u.Handed->Box, (Box{1, "E", "I", "T", "C"}));
  // The nine fraction digits and the +02:00 offset must come back unchanged; converting to UTC or
  // to a coarser clock would lose them.
  EXPECT_EQ(u.Handed->At, "2026-01-05T10:00:00.123456789+02:00");
}

TEST(DecodeHave, AppliesTheChecksInOrder) {
  const std::string notWaiting =
      "delivery: only a have waiting for a yes names a judgement, the composition waiting and whether it changes the "
      "build alone";
  // Has no braces, so each case can add its own members before closing the object.
  const std::string waiting = R"("v":1,"phase":"waiting-yes","health":"waits")";
  // An empty want means the have is accepted; otherwise it is the whole error text. Some cases
  // break two rules to pin the order: phase "gone" with health "bad" must report the phase, and
  // composition "sha256:" with health "bad" must report the composition. The capitalised words
  // show that values are matched by exact case.
  struct Case {
    std::string name;
    std::string json;
    std::string want;
  } cases[] = {
      {"running", R"({"v":1,"phase":"running","health":"ok"})", ""},
      {"any fingerprint", R"({"v":1,"fp":"whatever","phase":"failed","health":"failed"})", ""},
      {"waiting for a yes", "{" + waiting + R"(,"judgement":"recreates","waits":")" + kD1 + R"("})", ""},
      {"waiting, build alone",
       "{" + waiting + R"(,"judgement":"cannot-judge","waits":")" + kD1 + R"(","build-alone":true})", ""},
      {"running, build alone", R"({"v":1,"phase":"running","health":"ok","build-alone":true})", notWaiting},
      {"running with a judgement", R"({"v":1,"phase":"running","health":"ok","judgement":"recreates"})", notWaiting},
      {"held with waits", R"({"v":1,"phase":"held","health":"ok","waits":")" + kD1 + R"("})", notWaiting},
      {"waiting, no judgement", "{" + waiting + R"(,"waits":")" + kD1 + R"("})",
       R"(delivery: a have waiting for a yes names the judgement "", not recreates, moves-data or cannot-judge)"},
      {"waiting, judgement in capitals", "{" + waiting + R"(,"judgement":"Recreates","waits":")" + kD1 + R"("})",
       R"(delivery: a have waiting for a yes names the judgement "Recreates", not recreates, moves-data or cannot-judge)"},
      {"waiting, no digest", "{" + waiting + R"(,"judgement":"moves-data"})",
       R"(delivery: the composition a have waits a yes for "" is not sha256:<64 lowercase hex digits>)"},
      {"empty phase", R"({"v":1,"health":"ok"})",
       R"(delivery: phase "" is not backing-up, applying, checking, running, failed, removed, held or waiting-yes)"},
      {"phase in capitals", R"({"v":1,"phase":"Running","health":"ok"})",
       R"(delivery: phase "Running" is not backing-up, applying, checking, running, failed, removed, held or waiting-yes)"},
      {"phase before health", R"({"v":1,"phase":"gone","health":"bad"})",
       R"(delivery: phase "gone" is not backing-up, applying, checking, running, failed, removed, held or waiting-yes)"},
      {"bad composition", R"({"v":1,"phase":"applying","health":"bad","composed":"sha256:"})",
       R"(delivery: the have's composition digest "sha256:" is not sha256:<64 lowercase hex digits>)"},
      {"empty health", R"({"v":1,"phase":"backing-up"})", R"(delivery: health "" is not ok, failed, waits or unknown)"},
      {"health unknown", R"({"v":1,"phase":"checking","health":"unknown"})", ""},
      {"phase removed", R"({"v":1,"phase":"removed","health":"unknown"})", ""},
  };
  for (const auto& c : cases) {
    auto h = DecodeHave(c.json);
    // A success becomes the empty text, so one comparison covers accepted and refused cases and
    // also catches a have that passes when it should not.
    EXPECT_EQ(h ? std::string() : h.error().text(), c.want) << c.name;
  }
}

TEST(DecodeHave, RefusesMembersOfTheWrongShape) {
  // Phase and health are valid wherever they are not the member under test, so the refusal comes
  // from the shape alone. The instants include ones that look right but cannot exist, such as 30
  // February and hour 24.
  struct Case {
    std::string name;
    std::string json;
  } cases[] = {
      {"instant not RFC 3339", R"({"v":1,"phase":"running","health":"ok","user-list":{"at":"yesterday"}})"},
      {"no such day", R"({"v":1,"phase":"running","health":"ok","user-list":{"at":"2026-02-30T00:00:00Z"}})"},
      {"hour 24", R"({"v":1,"phase":"running","health":"ok","user-list":{"at":"2026-02-03T24:00:00Z"}})"},
      {"instant as number", R"({"v":1,"phase":"running","health":"ok","user-list":{"at":5}})"},
      {"negative revision", R"({"v":1,"phase":"running","health":"ok","user-list":{"revision":-1}})"},
      {"user list as text", R"({"v":1,"phase":"running","health":"ok","user-list":"x"})"},
      {"box as list", R"({"v":1,"phase":"running","health":"ok","user-list":{"handed":{"box":[]}}})"},
      {"kept as text", R"({"v":1,"phase":"running","health":"ok","kept":"k"})"},
      {"kept of numbers", R"({"v":1,"phase":"running","health":"ok","kept":[1]})"},
      {"seals of numbers", R"({"v":1,"phase":"running","health":"ok","sealed-at":{"s":1}})"},
      {"phase as number", R"({"v":1,"phase":1,"health":"ok"})"},
  };
  for (const auto& c : cases) {
    auto h = DecodeHave(c.json);
    ASSERT_FALSE(h) << c.name;
    // Only the common prefix is compared here; the exact wording is pinned for selected members in
    // the next test.
    EXPECT_TRUE(h.error().text().starts_with("delivery: value does not fit its shape: json: ")) << h.error().text();
    // Callers can tell errors apart by identity, so a misshapen value must not pass for one of
    // another version.
    EXPECT_FALSE(is(h.error(), ErrUnknownVersion));
  }
}

TEST(DecodeHave, NamesTheMemberThatFailsDownToTheNestedRecord) {
  // Valid up to its trailing comma: each case appends one member and the loop adds the closing
  // brace.
  const std::string head = R"({"v":1,"phase":"running","health":"ok",)";
  // Each level of nesting adds its own 'the member "..."' layer, outermost first. A box given as a
  // list is therefore reported through "user-list", then "handed", then "box". An entry of a text
  // map gets no layer of its own: the bad seal is reported under "sealed-at" without naming "s".
  const std::string shape = R"(delivery: value does not fit its shape: json: the member "user-list": )";
  struct Case {
    std::string members;
    std::string want;
  } cases[] = {
      {R"("user-list":{"at":"yesterday"})",
       shape + R"(json: the member "at": json: "yesterday" is not an instant in RFC 3339 form)"},
      {R"("user-list":{"at":5})", shape + R"(json: the member "at": json: a number is not a text)"},
      {R"("user-list":"x")",
       R"(delivery: value does not fit its shape: json: the member "user-list": json: a text is not an object)"},
      {R"("user-list":{"handed":"x"})", shape + R"(json: the member "handed": json: a text is not an object)"},
      {R"("user-list":{"handed":{"box":[]}})",
       shape + R"(json: the member "handed": json: the member "box": json: an array is not an object)"},
      {R"("user-list":{"handed":{"at":"2026-01-05T10:00:00+24:00"}})",
       shape +
           R"(json: the member "handed": json: the member "at": json: "2026-01-05T10:00:00+24:00" is not an instant in RFC 3339 form)"},
      {R"("sealed-at":{"s":1})",
       R"(delivery: value does not fit its shape: json: the member "sealed-at": json: a number is not a text)"},
  };
  for (const auto& c : cases) {
    auto h = DecodeHave(head + c.members + "}");
    ASSERT_FALSE(h) << c.members;
    EXPECT_EQ(h.error().text(), c.want) << c.members;
  }
}

TEST(DecodeHave, NullsLeaveFieldsEmpty) {
  // Covers two leniencies at once: member names match whatever their case, and a null leaves the
  // member at its default. Only the names are lenient; the value "held" must still match exactly.
  auto h = DecodeHave(R"({"v":1,"Phase":"held","HEALTH":"ok","user-list":null,"kept":null,"detail":null})");
  ASSERT_OK(h);
  EXPECT_EQ(h->Phase, "held");
  EXPECT_EQ(h->Health, "ok");
  // A null record leaves the optional unset and does not create an empty user list.
  EXPECT_FALSE(h->UserList);
  EXPECT_TRUE(h->Kept.empty());
}

TEST(DecodeHave, RefusesAnotherVersion) {
  // All but the version is valid, so nothing else can cause the refusal.
  auto h = DecodeHave(R"({"v":2,"phase":"running","health":"ok"})");
  ASSERT_FALSE(h);
  // Checks the identity as well as the text, because callers branch on the error and not on its
  // words.
  EXPECT_TRUE(is(h.error(), ErrUnknownVersion));
  EXPECT_EQ(h.error().text(), "delivery: unknown value version: the value is version 2, this reader reads 1");
}

}  // namespace
}  // namespace orvel::delivery

/*
 * Pins down the finding's check, its exact JSON bytes and the texts of its errors. Most tests
 * start from a sample finding or a small JSON text that is valid as it stands, alter one thing and
 * compare the whole message, so a changed word or a changed order of rules shows up. The later
 * tests put damaged bytes through decoding, encoding and decoding again, and run both directions
 * from several threads at once.
 */
#include "sdk/health/finding.h"

#include <functional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sdk/base/testing/ok.h"
#include "sdk/health/json_form.h"
#include "sdk/health/key.h"
#include "sdk/health/test_records.h"

namespace orvel::health {
namespace {

using testing::At;
using testing::SampleFinding;

TEST(FindingCheck, SampleFindingPasses) { EXPECT_OK(SampleFinding().Check()); }

// Each case breaks a finding that otherwise passes, and the whole text is compared. The blank
// cases use a tab, a newline and a no-break space (C2 A0), so a test for emptiness alone, or for
// ASCII blanks alone, would not satisfy them.
TEST(FindingCheck, NamesTheFirstRuleThatFails) {
  struct Case {
    const char* name;
    std::function<void(Finding&)> spoil;
    std::string message;
  } cases[] = {
      {"scope", [](Finding& f) { f.Subject.Scope = "Module"; },
       "health: a finding's scope is one of machine, plan, call, build, merge, provider, seat, bus, core, probe, "
       "orvel, delivery, module, not \"Module\""},
      {"scope before everything else",
       [](Finding& f) {
         // Two rules are broken here, and only the scope is reported, which shows that the check
         // stops at the first failure.
         f.Subject.Scope = "";
         f.Summary = "";
       },
       "health: a finding's scope is one of machine, plan, call, build, merge, provider, seat, bus, core, probe, "
       "orvel, delivery, module, not \"\""},
      {"id", [](Finding& f) { f.Subject.ID = " \t"; }, "health: a module finding names what it is about"},
      {"kind", [](Finding& f) { f.Kind = "\xC2\xA0"; },
       "health: the finding module.orvel-conditions.orvel-delivery-assigner.wants.first-view-unanswered has no kind"},
      {"key", [](Finding& f) { f.Key = "module.other.first-view-unanswered"; },
       "health: the finding's key \"module.other.first-view-unanswered\" is not "
       "\"module.orvel-conditions.orvel-delivery-assigner.wants.first-view-unanswered\", its scope, id and kind"},
      // With a Ref, the Ref is the token: a key built from the kind fails.
      {"key with a ref", [](Finding& f) { f.Ref = "wants"; },
       "health: the finding's key "
       "\"module.orvel-conditions.orvel-delivery-assigner.wants.first-view-unanswered\" is not "
       "\"module.orvel-conditions.orvel-delivery-assigner.wants.wants\", its scope, id and kind"},
      {"severity capitalised", [](Finding& f) { f.Severity = "Urgent"; },
       "health: the finding module.orvel-conditions.orvel-delivery-assigner.wants.first-view-unanswered is urgent or "
       "a warning, not \"Urgent\""},
      {"severity empty", [](Finding& f) { f.Severity = ""; },
       "health: the finding module.orvel-conditions.orvel-delivery-assigner.wants.first-view-unanswered is urgent or "
       "a warning, not \"\""},
      {"summary", [](Finding& f) { f.Summary = "  "; },
       "health: the finding module.orvel-conditions.orvel-delivery-assigner.wants.first-view-unanswered says nothing"},
      {"source", [](Finding& f) { f.Source = ""; },
       "health: the finding module.orvel-conditions.orvel-delivery-assigner.wants.first-view-unanswered does not say "
       "what saw it"},
      {"observer", [](Finding& f) { f.Observer = "\n"; },
       "health: the finding module.orvel-conditions.orvel-delivery-assigner.wants.first-view-unanswered does not "
       "name its observer"},
      {"evidence", [](Finding& f) { f.Evidence.resize(11); },
       "health: the finding module.orvel-conditions.orvel-delivery-assigner.wants.first-view-unanswered keeps 11 "
       "observations, at most 10"},
  };
  for (const auto& c : cases) {
    // A fresh sample for each case keeps one case's damage from reaching the next.
    Finding f = SampleFinding();
    c.spoil(f);
    Error err = f.Check();
    EXPECT_EQ(err.text(), c.message) << c.name;
  }
}

// These fields may be empty, zero or odd without failing the check. Ten observations are exactly
// the limit and still pass. V is 7 here because the version is judged in DecodeFinding and not by
// the check.
TEST(FindingCheck, LeavesUncheckedFieldsAlone) {
  Finding f = SampleFinding();
  f.Headline = f.Explanation = f.Resolved = f.Needs = f.Resolver = f.Run = "";
  f.Actions.clear();
  f.At = Instant{};
  f.Evidence.resize(kKeptEvidence);
  f.V = 7;
  EXPECT_OK(f.Check());
}

TEST(FindingCheck, KeyedByRefWhenThereIsOne) {
  Finding f = SampleFinding();
  f.Ref = "wants";
  // The key has to follow the Ref: with the sample's own key, which ends in the kind, the check
  // would fail.
  f.Key = FindingKey(f.Subject.Scope, f.Subject.ID, "wants");
  EXPECT_EQ(f.token(), "wants");
  EXPECT_OK(f.Check());
  // Only token() is asked after this. The key still ends in "wants", so the check would now refuse
  // the finding.
  f.Ref.clear();
  EXPECT_EQ(f.token(), "first-view-unanswered");
}

TEST(EncodeFinding, WritesTheFormByteForByte) {
  Finding f = SampleFinding();
  f.V = 0;  // the encoder sets it
  f.Summary = "a <b> & c";
  auto bytes = EncodeFinding(f);
  ASSERT_OK(bytes);
  EXPECT_EQ(*bytes,
            "{\"v\":1,\"key\":\"module.orvel-conditions.orvel-delivery-assigner.wants.first-view-unanswered\","
            "\"kind\":\"first-view-unanswered\","
            "\"subject\":{\"scope\":\"module\",\"id\":\"orvel-conditions.orvel-delivery-assigner.wants\","
            "\"machine\":\"node-1\",\"also\":[\"node-2\"]},"
            "\"severity\":\"warning\",\"summary\":\"a \\u003cb\\u003e \\u0026 c\","
            "\"headline\":\"A first view is unanswered\","
            "\"explanation\":\"The reader asked the owner for its picture and heard nothing back.\","
            "\"resolved\":\"when the owner answers\",\"needs\":\"the owner to answer\","
            "\"actions\":[{\"label\":\"Renew the views\",\"verb\":\"orvel-conditions.views_resync\","
            "\"arguments\":{\"state\":\"wants\"},\"level\":\"operator\"}],"
            "\"evidence\":[{\"at\":\"2026-01-05T10:02:00.25Z\",\"said\":\"no answer since 10:00\"},"
            "{\"at\":\"2026-01-05T10:00:00Z\",\"said\":\"asked\"}],"
            "\"source\":\"orvel-conditions.first-view-unanswered\",\"observer\":\"orvel-conditions\","
            "\"at\":\"2026-01-05T10:02:00.25Z\"}");
  EXPECT_EQ(f.V, 0) << "the caller's finding is not changed";
}

// Headline, explanation and resolved are written even when empty, and evidence as []. The
// subject's machine and also, and ref, needs, actions, resolver and run, are dropped when they
// hold nothing.
TEST(EncodeFinding, LeavesOutEmptyOptionalsButNeverEvidence) {
  Finding f;
  f.Kind = "disk-full";
  f.Subject = {"machine", "node-7", "", {}};
  f.Key = "machine.node-7.disk-full";
  f.Severity = "urgent";
  f.Summary = "the disk is full";
  f.Source = "S9";
  f.Observer = "disk-watch";
  f.Ref = "";
  f.At = At("2026-01-05T10:00:00.123456789Z");
  auto bytes = EncodeFinding(f);
  ASSERT_OK(bytes);
  EXPECT_EQ(*bytes,
            R"({"v":1,"key":"machine.node-7.disk-full","kind":"disk-full","subject":{"scope":"machine","id":"node-7"},)"
            R"("severity":"urgent","summary":"the disk is full","headline":"","explanation":"","resolved":"",)"
            R"("evidence":[],"source":"S9","observer":"disk-watch","at":"2026-01-05T10:00:00.123456789Z"})");

  f.Ref = "sda";
  // Setting the Ref changes the token, so the key has to change with it or encoding would refuse
  // the finding.
  f.Key = "machine.node-7.sda";
  f.Resolver = "operator";
  f.Run = "r-1";
  bytes = EncodeFinding(f);
  ASSERT_OK(bytes);
  // These three searches include the neighbouring members, so they check where each optional
  // member stands and not only that it is there.
  EXPECT_NE(bytes->find(R"("kind":"disk-full","ref":"sda","subject")"), std::string::npos) << *bytes;
  EXPECT_NE(bytes->find(R"("observer":"disk-watch","run":"r-1","at")"), std::string::npos) << *bytes;
  EXPECT_NE(bytes->find(R"("source":"S9","resolver":"operator","observer")"), std::string::npos) << *bytes;
}

TEST(EncodeFinding, RefusesWhatFailsTheCheck) {
  Finding f = SampleFinding();
  // One observation over the limit of ten. The encoder has to hand back the check's own error,
  // with no words put in front of it.
  f.Evidence.resize(11);
  auto bytes = EncodeFinding(f);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().text(), f.Check().text());
}

// Sets the optional fields Ref, Run and Resolver too, so that the comparison of the whole record
// would notice one lost on the way.
TEST(DecodeFinding, ReadsWhatEncodeWrote) {
  Finding f = SampleFinding();
  f.Ref = "wants";
  f.Key = FindingKey(f.Subject.Scope, f.Subject.ID, f.Ref);
  f.Run = "run-4";
  f.Resolver = "orvel-healers";
  auto bytes = EncodeFinding(f);
  ASSERT_OK(bytes);
  auto back = DecodeFinding(*bytes);
  ASSERT_OK(back);
  EXPECT_EQ(*back, f);
}

// A small valid finding in JSON, with `extra` members ("name":value, each
// followed by a comma) added last, where a repeated name wins.
std::string FindingJson(std::string_view extra, std::string_view version = R"("v":1,)") {
  // Doubled braces are literal ones to fmt. The version text goes in right after the opening brace
  // and brings its own comma, so an empty version leaves the JSON valid.
  std::string text = fmt::format(
      R"({{{}"key":"machine.node-7.disk-full","kind":"disk-full","subject":{{"scope":"machine","id":"node-7"}},)"
      R"("severity":"urgent","summary":"full","source":"S9","observer":"disk-watch","at":"2026-01-05T10:00:00Z")",
      version);
  if (!extra.empty()) {
    text += ',';
    // The last comma is cut off because the closing brace follows: "token":"sda", becomes
    // ,"token":"sda"} at the end of the text.
    text += extra.substr(0, extra.size() - 1);
  }
  return text + "}";
}

// An absent version and a null one both read as 0 and are refused as such. A value that is not an
// integer fails earlier, while the members are read, and so gets the "not readable" message.
TEST(DecodeFinding, VersionRule) {
  struct Case {
    std::string version;
    std::string message;
  } cases[] = {
      {"", "health: a finding of version 0, and this reads 1"},
      {R"("v":null,)", "health: a finding of version 0, and this reads 1"},
      {R"("v":2,)", "health: a finding of version 2, and this reads 1"},
      {R"("v":-1,)", "health: a finding of version -1, and this reads 1"},
      {R"("V":2,)", "health: a finding of version 2, and this reads 1"},
      {R"("v":"1",)", "health: a finding is not readable: json: the member \"v\": json: a text is not an integer"},
      {R"("v":1.5,)", "health: a finding is not readable: json: the member \"v\": json: a number is not an integer"},
      {R"("v":true,)", "health: a finding is not readable: json: the member \"v\": json: a boolean is not an integer"},
  };
  for (const auto& c : cases) {
    auto f = DecodeFinding(FindingJson("", c.version));
    ASSERT_FALSE(f) << c.version;
    EXPECT_EQ(f.error().text(), c.message) << c.version;
  }
  EXPECT_OK(DecodeFinding(FindingJson("", R"("v":1,)")));
}

TEST(DecodeFinding, OlderTokenKeyStandsForRef) {
  struct Case {
    std::string extra;
    std::string key;  // the key the finding states
    std::string ref;  // the Ref read, or "" when decoding must fail
  } cases[] = {
      {R"("token":"sda",)", "machine.node-7.sda", "sda"},
      {R"("Token":"sda",)", "machine.node-7.sda", "sda"},
      {R"("ref":"","token":"sda",)", "machine.node-7.sda", "sda"},
      {R"("ref":null,"token":"sda",)", "machine.node-7.sda", "sda"},
      // A present Ref wins over the older key.
      {R"("ref":"sdb","token":"sda",)", "machine.node-7.sdb", "sdb"},
      // A token that is not a text names no Ref; the kind is the token.
      {R"("token":5,)", "machine.node-7.disk-full", ""},
  };
  for (const auto& c : cases) {
    std::string json = FindingJson(c.extra);
    // 24 is the length of "machine.node-7.disk-full". The first place it occurs is the value of
    // "key", so the finding states the row's key while its kind stays disk-full.
    json.replace(json.find("machine.node-7.disk-full"), 24, c.key);
    // Each row states the key that its token leads to, so each one has to decode. In the last row
    // the number 5 gives no Ref, and the key ending in the kind is the right one.
    auto f = DecodeFinding(json);
    ASSERT_OK(f) << c.extra << ": " << f.error().text();
    EXPECT_EQ(f->Ref, c.ref) << c.extra;
    EXPECT_EQ(f->Key, c.key);
  }
  // The token read from "token" takes part in the key rule.
  auto f = DecodeFinding(FindingJson(R"("token":"sda",)"));
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text(),
            "health: the finding's key \"machine.node-7.disk-full\" is not \"machine.node-7.sda\", its scope, id and "
            "kind");
}

// Unknown members are passed over at the top and inside the subject and the evidence alike,
// whatever their values hold. A null "at" leaves the instant at zero, which the check allows.
TEST(DecodeFinding, MatchesKeysInAnyCaseAndIgnoresUnknownOnes) {
  auto f = DecodeFinding(
      R"({"V":1,"KEY":"machine.node-7.disk-full","Kind":"disk-full","SUBJECT":{"Scope":"machine","ID":"node-7",)"
      R"("Also":["n2"],"colour":"red"},"Severity":"urgent","Summary":"full","Source":"S9","Observer":"w",)"
      R"("Evidence":[{"AT":"2026-01-05T10:00:00Z","Said":"seen","x":1}],"later":{"nested":[1,2]},"at":null})");
  ASSERT_OK(f);
  EXPECT_EQ(f->Key, "machine.node-7.disk-full");
  EXPECT_EQ(f->Subject.ID, "node-7");
  EXPECT_EQ(f->Subject.Also, std::vector<std::string>{"n2"});
  ASSERT_EQ(f->Evidence.size(), 1u);
  EXPECT_EQ(f->Evidence[0].At, At("2026-01-05T10:00:00Z"));
  EXPECT_EQ(f->Evidence[0].Said, "seen");
  EXPECT_EQ(f->At, Instant{});
}

// "Summary" comes after "summary" in the text and still loses, so the exact spelling counts for
// more than the later place. Between two members of the same spelling the later one wins, and the
// next test builds on that.
TEST(DecodeFinding, AnExactKeyWinsOverOneInOtherCase) {
  auto f = DecodeFinding(FindingJson(R"("Summary":"other",)"));
  ASSERT_OK(f);
  EXPECT_EQ(f->Summary, "full");
}

// A row with an empty message fixes only the start of the error, leaving the rest of the wording
// for broken syntax open. The added members repeat names that the small finding already has, and
// being last they replace the valid ones. Nested errors name the path from the outside in, with
// elements counted from 0, so "the element 1" is the second observation.
TEST(DecodeFinding, RefusesWhatItCannotRead) {
  struct Case {
    std::string json;
    std::string message;
  } cases[] = {
      {"", "health: a finding is not readable: json: no value"},
      {"[1]", "health: a finding is not readable: json: the value is not an object"},
      {R"("text")", "health: a finding is not readable: json: the value is not an object"},
      {R"({"v":1,"key":)", ""},
      {R"({"v":1} trailing)", ""},
      {FindingJson(R"("subject":"machine",)"),
       "health: a finding is not readable: json: the member \"subject\": json: a text is not an object"},
      {FindingJson(R"("kind":["disk-full"],)"),
       "health: a finding is not readable: json: the member \"kind\": json: an array is not a text"},
      {FindingJson(R"("evidence":{},)"),
       "health: a finding is not readable: json: the member \"evidence\": json: an object is not an array"},
      {FindingJson(R"("evidence":[{"at":"2026-01-05T10:00:00Z"},"seen"],)"),
       "health: a finding is not readable: json: the member \"evidence\": json: the element 1: json: a text is not "
       "an object"},
      {FindingJson(R"("evidence":[{"at":1767607200}],)"),
       "health: a finding is not readable: json: the member \"evidence\": json: the element 0: json: the member "
       "\"at\": json: a number is not an instant"},
      {FindingJson(R"("actions":[{"arguments":{"a":1}}],)"),
       "health: a finding is not readable: json: the member \"actions\": json: the element 0: json: the member "
       "\"arguments\": json: a number is not a text"},
      {FindingJson(R"("subject":{"scope":"machine","id":"node-7","also":"node-8"},)"),
       "health: a finding is not readable: json: the member \"subject\": json: the member \"also\": json: a text is "
       "not an array of texts"},
  };
  for (const auto& c : cases) {
    auto f = DecodeFinding(c.json);
    ASSERT_FALSE(f) << c.json;
    if (c.message.empty()) {
      EXPECT_TRUE(f.error().text().starts_with("health: a finding is not readable: json: ")) << f.error().text();
    } else {
      EXPECT_EQ(f.error().text(), c.message) << c.json;
    }
    // The text shows the reading error already, but callers can also get at it as a value through
    // cause().
    EXPECT_FALSE(f.error().cause().ok()) << "the reading error stays the cause";
  }
}

// A bare null is accepted as a record without members. It would break the scope rule as well, but
// the version is judged first, so that is the message.
TEST(DecodeFinding, ReadsNullAsAFindingOfNoVersion) {
  auto f = DecodeFinding("null");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text(), "health: a finding of version 0, and this reads 1");
}

TEST(DecodeFinding, AppliesTheCheck) {
  std::string tooMany = R"("evidence":[)";
  // Only the elements after the first get a comma in front, which gives a valid array of 11
  // observations, one over the limit.
  for (int i = 0; i < 11; ++i) tooMany += std::string(i ? "," : "") + R"({"at":"2026-01-05T10:00:00Z","said":"s"})";
  tooMany += "],";
  auto f = DecodeFinding(FindingJson(tooMany));
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text(), "health: the finding machine.node-7.disk-full keeps 11 observations, at most 10");

  // This text has no "at" either, and the refusal names only the severity, as a missing instant
  // breaks no rule.
  f = DecodeFinding(R"({"v":1,"key":"machine.node-7.disk-full","kind":"disk-full",)"
                    R"("subject":{"scope":"machine","id":"node-7"},"severity":"Urgent","summary":"full",)"
                    R"("source":"S9","observer":"disk-watch"})");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text(), "health: the finding machine.node-7.disk-full is urgent or a warning, not \"Urgent\"");
}

// Every prefix of a finding and every byte replaced by a few troublemakers:
// a finding that still decodes passes its check and encodes back to bytes
// that decode to the same finding.
TEST(DecodeFinding, DamagedBytesFailOrGiveACheckedFinding) {
  auto text = EncodeFinding(SampleFinding());
  ASSERT_OK(text);
  std::vector<std::string> damaged;
  // The prefixes run from no bytes at all to the whole text less its last byte.
  for (std::size_t n = 0; n < text->size(); ++n) damaged.push_back(text->substr(0, n));
  for (std::size_t i = 0; i < text->size(); ++i) {
    // A quote, a brace or a backslash can end a text or an object early or start an escape, and
    // 0x80 on its own is not valid UTF-8. Where the text already holds the character, the copy is
    // equal to the original and has to decode.
    for (char c : {'"', '}', '\\', '\x80'}) {
      std::string copy = *text;
      copy[i] = c;
      damaged.push_back(std::move(copy));
    }
  }
  int decoded = 0;
  for (const auto& bytes : damaged) {
    auto f = DecodeFinding(bytes);
    // Refusal is a fine outcome for damaged bytes. What has to hold is that whatever decodes is a
    // finding that passes its check.
    if (!f) continue;
    ++decoded;
    EXPECT_OK(f->Check()) << bytes;
    // Encoding runs the check once more, and decoding its output has to give an equal finding, so
    // no damage that was accepted gets lost or altered on the second pass.
    auto again = EncodeFinding(*f);
    ASSERT_OK(again) << bytes;
    auto back = DecodeFinding(*again);
    ASSERT_OK(back) << *again;
    EXPECT_EQ(*back, *f);
  }
  // Without this the loop would pass even if each text were refused and nothing had been compared.
  EXPECT_GT(decoded, 0);
}

// Four threads mix successes, refusals and encodings 200 times each. State shared between calls
// could show up as a result or an error text belonging to another call.
TEST(DecodeFinding, KeepsNoStateAcrossThreads) {
  auto good = EncodeFinding(SampleFinding());
  ASSERT_OK(good);
  const std::string bad = FindingJson("", R"("v":2,)");
  std::vector<std::thread> threads;
  // Each thread counts in its own element, and the vector does not grow while they run, so no lock
  // is needed.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto f = DecodeFinding(*good);
        if (!f || *f != SampleFinding()) ++failures[t];
        auto g = DecodeFinding(bad);
        if (g || g.error().text() != "health: a finding of version 2, and this reads 1") ++failures[t];
        auto e = EncodeFinding(SampleFinding());
        if (!e || *e != *good) ++failures[t];
      }
    });
  }
  // The counts are read only after all threads are joined. A count above 0 tells which thread saw
  // a wrong result.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace orvel::health

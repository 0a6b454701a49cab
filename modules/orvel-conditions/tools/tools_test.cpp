/*
 * Runs the keeper's tools from a JSON argument text to the JSON text of their answer, against a
 * real Keeper over an in-memory store and a test clock. Most tests raise findings through the
 * keeper, advance the clock where order in time matters, then call a tool by name and compare the
 * decoded answer. The paging test instead writes conditions straight into the store, which the
 * fixture shares with the keeper. Two tests also compare answer texts byte for byte, since some
 * answers are written without building a JSON value first.
 */
#include "modules/orvel-conditions/tools/tools.h"

#include <gtest/gtest.h>

#include "modules/orvel-conditions/keeper/keeper_testing.h"
#include "modules/orvel-conditions/tools/list_page.h"
#include "sdk/base/testing/ok.h"
#include "sdk/health/condition.h"
#include "sdk/json/writer.h"

namespace orvel::conditions {
namespace {

using namespace std::chrono_literals;
using testing::At;
using testing::Encoded;
using testing::MakeFinding;

// The tools hold on to the keeper by reference, so tools_ is declared after it and is destroyed
// first.
class ToolsTest : public ::testing::Test {
 protected:
  ToolsTest() {
    keeper.Store = store_;
    // Reads the fixture's clock at each call, so a test's clock.Advance shows in the keeper's next
    // reading of the time.
    keeper.Now = [this] { return clock.Now(); };
    tools_ = Tools(keeper);
  }

  // Runs the tool `name` with `arguments` (a JSON text) and decodes its answer.
  Result<json::Value> Run(std::string_view name, std::string_view arguments = "{}") {
    for (const auto& t : tools_) {
      if (t.Name != name) continue;
      auto args = json::Parse(arguments).value();
      // The call carries arguments and nothing about its caller, which is why the silence test
      // finds "unproven".
      auto answer = t.Run(stdio::Call{std::move(args)});
      if (!answer) return Fail(answer.error());
      // Goes through the written text and back, so a tool whose answer is not valid JSON fails
      // here as well.
      return json::Parse(answer->Write());
    }
    // A mistyped tool name comes back as an error that the test's own assertion reports.
    return Fail(Error::New("no such tool"));
  }

  void Raise(const health::Finding& f, std::string_view observer = "orvel-self-check") {
    // The closing false marks the finding as present; the history test passes true with an empty
    // body to clear one.
    ASSERT_OK(keeper.OnFinding(observer, f.Key, Encoded(f), false));
  }

  std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
  testing::TestClock clock{At("2026-01-05T10:00:00Z")};
  Keeper keeper;
  std::vector<stdio::Tool> tools_;
};

// A list one bus message cannot carry, asked in pages: the pages join to
// the list answered whole, each within the page bound, and the answer of a
// caller that asks for no page stays the whole list.
TEST_F(ToolsTest, APagedListJoinsToTheWholeListInPagesABusMessageCarries) {
  // Written straight into the store: 1,500 conditions of some 1.3 KB each.
  for (int i = 0; i < 1500; ++i) {
    health::Condition c;
    // Padding to four digits makes the order of the keys as text the same as their order by
    // number.
    c.Key = fmt::format("machine.node-{:04}.disk-full", i);
    c.Kind = "disk-full";
    c.Subject.Scope = "machine";
    c.Subject.ID = fmt::format("node-{:04}", i);
    // Every third is urgent: 500 urgent and 1,000 warnings, so the pages must cross from one
    // severity to the other.
    c.Severity = i % 3 == 0 ? "urgent" : "warning";
    c.Summary = std::string(1200, 's');
    c.Source = "S9";
    // The times repeat after 700, so 1 and 701 are both warnings raised at 09:00:01. Severity and
    // time alone cannot order them, and a cursor must still tell them apart.
    c.Raised = At("2026-01-05T09:00:00Z") + std::chrono::seconds(i % 700);
    c.Count = 1;
    ASSERT_OK(store_->Create(kConditionsState, c.Key, stdio::JsonText{health::EncodeCondition(c)}));
  }
  auto whole = Run("orvel-conditions.conditions");
  ASSERT_OK(whole);
  EXPECT_FALSE(whole->contains("next"));
  ASSERT_EQ((*whole)["conditions"].size(), 1500u);

  json::Value joined = json::Value::array();
  std::string after;
  int pages = 0;
  for (;;) {
    // The first request asks for pages; the later ones give only the cursor, which is enough to
    // ask for a page. The doubled braces are fmt's escape for single ones.
    const std::string args = after.empty() ? R"({"paged":"true"})" : fmt::format(R"({{"after":"{}"}})", after);
    std::string text;
    // Calls the tool directly because Run returns a decoded value, while the bound is on the bytes
    // of the whole written answer.
    for (const auto& t : tools_) {
      if (t.Name == "orvel-conditions.conditions") text = t.Run(stdio::Call{json::Parse(args).value()})->Write();
    }
    EXPECT_LE(text.size(), kListPageBytes);
    auto page = json::Parse(text);
    ASSERT_OK(page);
    // Each page repeats the totals of the whole list, not of its own share.
    EXPECT_EQ((*page)["open"], 1500);
    EXPECT_EQ((*page)["counted"], (*whole)["counted"]);
    for (const auto& c : (*page)["conditions"]) joined.push_back(c);
    ++pages;
    if (!page->contains("next")) break;
    after = (*page)["next"].get<std::string>();
    // Ends the test if the cursor stops advancing, which would otherwise loop without end.
    ASSERT_LT(pages, 100);
  }
  EXPECT_GE(pages, 8);
  // Arrays compare in order, so a condition skipped, repeated or moved at a page border fails
  // here.
  EXPECT_EQ(joined, (*whole)["conditions"]);

  // A page goes on after its cursor's condition even when that one cleared
  // meanwhile; a text it did not give is refused.
  const json::Value& tenth = (*whole)["conditions"][9];
  // Key, severity and raised time are all the cursor is built from here; the condition itself is
  // then deleted, so the list must find its place by order and not by looking the key up.
  health::Condition gone;
  gone.Key = tenth["key"].get<std::string>();
  gone.Severity = tenth["severity"].get<std::string>();
  ASSERT_TRUE(gofmt::ParseRfc3339(tenth["raised"].get<std::string>(), gone.Raised));
  ASSERT_OK(store_->Delete(kConditionsState, gone.Key, std::nullopt));
  auto rest = Run("orvel-conditions.conditions", fmt::format(R"({{"after":"{}"}})", CursorAfter(gone)));
  ASSERT_OK(rest);
  // Index 9 is gone, so the page opens with what was index 10.
  EXPECT_EQ((*rest)["conditions"][0], (*whole)["conditions"][10]);
  // A malformed cursor gives an error that quotes it; it does not fall back to the first page.
  for (const char* bad : {"x", "u-", "u-12", "w-abc-k", "u-1-"}) {
    auto refused = Run("orvel-conditions.conditions", fmt::format(R"({{"after":"{}"}})", bad));
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().text(),
              fmt::format("\"{}\" is not a cursor of this list: give the next of the page before", bad));
  }
}

TEST_F(ToolsTest, ListIsBriefFilteredCountedAndUrgentFirst) {
  health::Finding warning = MakeFinding("machine", "node-a", "disk-full", "warning");
  warning.Evidence = {{At("2026-01-05T09:59:00Z"), "newer"}, {At("2026-01-05T09:58:00Z"), "older"}};
  Raise(warning);
  // The urgent one is raised a minute later, so severity must outrank time for it to come first.
  clock.Advance(1min);
  health::Finding urgent = MakeFinding("module", "node-b.web", "data-quiet", "urgent");
  urgent.Subject.Machine = "node-b";
  Raise(urgent);

  auto all = Run("orvel-conditions.conditions");
  ASSERT_OK(all);
  const json::Value& list = (*all)["conditions"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["key"], urgent.Key);  // urgent first, though newer
  EXPECT_FALSE(list[0].contains("evidence-kept"));
  EXPECT_FALSE(list[0].contains("more"));
  // The brief form shows one of the two pieces of evidence and gives the full number beside it.
  EXPECT_EQ(list[1]["evidence-kept"], 2);
  EXPECT_EQ(list[1]["more"], health::ShowKeeper(warning.Key));
  EXPECT_EQ(list[1]["evidence"].size(), 1u);
  EXPECT_EQ(list[1]["evidence"][0]["said"], "newer");
  EXPECT_EQ((*all)["open"], 2);
  EXPECT_EQ((*all)["note"], kConditionsNote);
  EXPECT_EQ(json::Write((*all)["counted"]), R"({"D13 data-quiet":1,"D13 disk-full":1})");

  // Filters narrow "counted" but never "open".
  auto onlyB = Run("orvel-conditions.conditions", R"({"machine":"node-b"})");
  ASSERT_OK(onlyB);
  EXPECT_EQ((*onlyB)["conditions"].size(), 1u);
  EXPECT_EQ((*onlyB)["open"], 2);
  EXPECT_EQ(json::Write((*onlyB)["counted"]), R"({"D13 data-quiet":1})");
  // A machine that is only a part of the key counts too.
  auto byKeyPart = Run("orvel-conditions.conditions", R"({"machine":"node-a"})");
  EXPECT_EQ((*byKeyPart)["conditions"].size(), 1u);
  // The spaces around the severity are ignored, and both filters must hold.
  auto warnings = Run("orvel-conditions.conditions", R"({"severity":" warning ","scope":"machine"})");
  EXPECT_EQ((*warnings)["conditions"].size(), 1u);

  auto bad = Run("orvel-conditions.conditions", R"({"severity":"loud"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "a severity is urgent or warning, not \"loud\"");
}

TEST_F(ToolsTest, OneKeyWholeOrNoneOpen) {
  health::Finding f = MakeFinding("machine", "node-a", "disk-full");
  Raise(f);
  auto whole = Run("orvel-conditions.conditions", json::Write(json::Value{{"key", f.Key}}));
  ASSERT_OK(whole);
  EXPECT_EQ((*whole)["key"], f.Key);
  EXPECT_EQ((*whole)["count"], 1);
  // A key with nothing open is an error naming the key, not an empty answer.
  auto none = Run("orvel-conditions.conditions", R"({"key":"machine.nothing.here"})");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "no condition machine.nothing.here is open");
}

TEST_F(ToolsTest, HistorySinceDaysAndNewestFirst) {
  health::Finding a = MakeFinding("machine", "node-a", "disk-full");
  health::Finding b = MakeFinding("machine", "node-b", "disk-full");
  Raise(a);
  // The timeline: a raised on 5 January at 10:00, b raised on the 7th at 10:00, a cleared at
  // 11:00. One day back from there reaches only the last two events.
  clock.Advance(2 * 24h);
  Raise(b);
  clock.Advance(1h);
  ASSERT_OK(keeper.OnFinding("orvel-self-check", a.Key, "", true));  // cleared

  auto recent = Run("orvel-conditions.conditions", R"({"history":true,"days":1})");
  ASSERT_OK(recent);
  EXPECT_EQ((*recent)["days"], 1);
  ASSERT_EQ((*recent)["history"].size(), 2u);  // b raised, a cleared; a's raise is older
  EXPECT_EQ((*recent)["history"][0]["event"], "condition-raised");
  EXPECT_EQ((*recent)["history"][1]["event"], "condition-cleared");

  auto ofA = Run("orvel-conditions.conditions",
                 json::Write(json::Value{{"history", "true"}, {"key", a.Key}, {"days", 90}}));
  ASSERT_OK(ofA);
  ASSERT_EQ((*ofA)["history"].size(), 2u);
  EXPECT_EQ((*ofA)["history"][0]["change"], "raised");  // oldest first

  // A days text that is no number falls back to 7, while a number outside 1 to 90 is refused, as 0
  // and 91 show at the two edges.
  auto fallback = Run("orvel-conditions.conditions", R"({"history":"true","days":"soon"})");
  EXPECT_EQ((*fallback)["days"], 7);
  for (const char* days : {"0", "91", "-3"}) {
    auto bad = Run("orvel-conditions.conditions", fmt::format(R"({{"history":"true","days":"{}"}})", days));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), fmt::format("days is from 1 to 90, not {}", days));
  }

  // Here the order is newest first, the reverse of the history by days: a's clearing, then b's
  // raise.
  auto newest = Run("conditions_history", R"({"limit":"2"})");
  ASSERT_OK(newest);
  ASSERT_EQ(newest->size(), 2u);
  EXPECT_EQ((*newest)[0]["event"], "condition-cleared");
  EXPECT_EQ((*newest)[1]["key"], b.Key);
  auto everything = Run("conditions_history", R"({"limit":"many"})");
  EXPECT_EQ(everything->size(), 3u);
}

TEST_F(ToolsTest, SilenceReadsItsSpanAndCallerAndRefusesOtherForms) {
  health::Finding f = MakeFinding("machine", "node-a", "disk-full");
  Raise(f);
  // A span takes whole numbers only, so a day and a half cannot be given as 1.5d.
  auto bad = Run("orvel-conditions.silence", json::Write(json::Value{{"key", f.Key}, {"for", "1.5d"}, {"why", "w"}}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "\"1.5d\" is not a duration: 30m, 4h or 2d");
  auto silenced = Run("orvel-conditions.silence",
                      json::Write(json::Value{{"key", f.Key}, {"for", "2d"}, {"why", "maintenance"}}));
  ASSERT_OK(silenced);
  EXPECT_EQ((*silenced)["key"], f.Key);
  ASSERT_TRUE((*silenced).contains("silenced"));
  EXPECT_EQ((*silenced)["silenced"]["by"], "unproven");  // no runtime proved a caller here
}

TEST_F(ToolsTest, HeldResyncAndInputs) {
  Raise(MakeFinding("machine", "node-a", "disk-full"));
  auto held = Run("conditions_held");
  ASSERT_OK(held);
  EXPECT_EQ(json::Write(*held), R"({"bounds":[],"held":[]})");
  auto resync = Run("orvel-conditions.resync");
  ASSERT_OK(resync);
  EXPECT_EQ((*resync)["settled"], 1);
  auto inputs = Run("conditions_inputs");
  ASSERT_OK(inputs);
  EXPECT_EQ((*inputs)["findings"]["orvel-self-check"], 1);
  // Only the counts are answered at once, from memory, and as Run answers.
  for (const auto& t : tools_) {
    // Holds both ways: it fails if the inputs tool loses its quick answer or another tool gains
    // one.
    EXPECT_EQ(static_cast<bool>(t.Quick), t.Name == "conditions_inputs") << t.Name;
    if (!t.Quick) continue;
    auto quick = t.Quick(stdio::Call{});
    // The outer check is that a quick answer was given at all, the inner one that it is not an
    // error.
    ASSERT_TRUE(quick && *quick);
    EXPECT_EQ((*quick)->Write(), json::Write(*inputs));
  }
}

// The answers written straight are the texts the writer gives for the
// values they stand for.
TEST_F(ToolsTest, AnswersWrittenStraightAreTheWritersText) {
  Raise(MakeFinding("machine", "node-a", "disk-full"));
  Raise(MakeFinding("machine", "node-b", "disk-full"));
  Raise(MakeFinding("machine", "node-a", "disk-full"), "orvel-healers");
  // Quotes, angle brackets, an ampersand, the line separator U+2028 and an accented letter are
  // where escaping by hand could differ from the writer's.
  keeper.Blind("orvel-<z>", "its state \"findings\" & more \xE2\x80\xA8 caf\xC3\xA9");
  keeper.Blind("orvel-a", "gone");
  for (const char* name : {"conditions_inputs", "conditions_held", "orvel-conditions.resync"}) {
    for (const auto& t : tools_) {
      if (t.Name != name) continue;
      auto answer = t.Run(stdio::Call{});
      ASSERT_TRUE(answer) << name << ": " << answer.error().text();
      const std::string text = answer->Write();
      auto parsed = json::Parse(text);
      ASSERT_TRUE(parsed) << name << ": " << text;
      // Parsing and writing again must give the same bytes, so spacing, escapes and the order of
      // names all have to match.
      EXPECT_EQ(text, json::Write(*parsed)) << name;
    }
  }
  EXPECT_EQ(InputsText(keeper.Counts()), json::Write(keeper.Inputs()));
  // With nothing counted, the empty maps and the zeros are still written out.
  EXPECT_EQ(InputsText(Keeper::InputCounts{}), json::Write(json::Value{{"findings", json::Value::object()},
                                                                       {"blind", json::Value::object()},
                                                                       {"attempts", 0},
                                                                       {"wants", 0},
                                                                       {"haves", 0}}));
}

TEST(Concerns, MachineAlsoOrKeyPart) {
  health::Condition c;
  c.Key = "module.node-a.web.data-quiet";
  c.Subject.Machine = "node-b";
  c.Subject.Also = {"node-c"};
  for (const char* m : {"node-a", "node-b", "node-c", "web"}) EXPECT_TRUE(Concerns(m, c)) << m;
  // Only a whole part of the key matches: "node" is just the start of one, "a.web" spans a dot,
  // and the empty name matches nothing.
  for (const char* m : {"node", "node-d", "a.web", ""}) EXPECT_FALSE(Concerns(m, c)) << m;
}

}  // namespace
}  // namespace orvel::conditions

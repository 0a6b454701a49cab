// One Fields function drives both the writer and the reader of a record.
#include <gtest/gtest.h>

#include "sdk/base/testing/ok.h"
#include "sdk/json/record_reader.h"
#include "sdk/json/record_writer.h"

namespace orvel::json {
namespace {

using namespace std::chrono;

// Checks the JSON text that sample structs are written as and the values and errors that texts
// read back as. Each struct has a Fields template that names its members; a writer passed to it
// appends them to a string, and a reader passed to it fills them. The round-trip tests encode a
// filled record, compare the exact text, decode it and compare the structs through their defaulted
// equality. Other tests hand in texts that must fail and compare the message, or call RecordWriter
// directly where the Omit choice or the caller's braces matter.
struct Part {
  std::string Name;
  std::int64_t Size = 0;
  bool operator==(const Part&) const = default;
};

struct Whole {
  std::string Title;
  std::string Note;
  std::uint64_t Revision = 0;
  bool Done = false;
  Instant At;
  std::optional<Instant> Ended;
  std::vector<std::string> Tags;
  std::map<std::string, std::string> Labels;
  std::map<std::string, Raw> Values;
  Part Main;
  std::optional<Part> Spare;
  std::vector<Part> Parts;
  std::vector<Part> Extras;
  // Unlike Parts and Extras, this list is written as null when empty.
  std::vector<Part> Gone;
  bool operator==(const Whole&) const = default;
};

// The Fields templates here differ only in their constraint, so RecordOf is what picks the right
// one for a record. R deduces to const Part when writing and to plain Part when reading, where the
// members must be assignable.
template <class V, RecordOf<Part> R>
void Fields(V& v, R& p) {
  v.Text("name", p.Name);
  // A zero size leaves no trace in the text: {"q", 0} becomes {"name":"q"}, and reading that back
  // yields 0 again because the absent member keeps its initial value.
  v.Integer("size", p.Size, Omit::WhenEmpty);
}

template <class V, RecordOf<Whole> R>
void Fields(V& v, R& w) {
  v.Text("title", w.Title);
  v.Text("note", w.Note, Omit::WhenEmpty);
  v.Unsigned("revision", w.Revision);
  v.Truth("done", w.Done, Omit::WhenEmpty);
  v.When("at", w.At);
  // The optional overload takes no Omit; an absent instant drops the member, whereas the absent
  // record "spare" below is written as null.
  v.When("ended", w.Ended);
  v.Texts("tags", w.Tags, Omit::WhenEmpty);
  v.TextMap("labels", w.Labels, Omit::WhenEmpty);
  v.RawMap("values", w.Values);
  v.Record("main", w.Main);
  v.Record("spare", w.Spare);
  v.Records("parts", w.Parts);
  v.Records("extras", w.Extras, Omit::WhenEmpty);
  // Only Records gives EmptyAsNull a meaning of its own; the writer's other methods test for
  // WhenEmpty alone and would treat it as Never.
  v.Records("gone", w.Gone, Omit::EmptyAsNull);
}

// A record of the maps, the instant kept as text and the optional record
// left out when absent.
struct Shelf {
  std::map<std::string, Part> Bins;
  std::map<std::string, std::int64_t> Counts;
  AnyMap Any;
  std::string Seen;
  std::optional<Part> Spare;
  bool operator==(const Shelf&) const = default;
};

template <class V, RecordOf<Shelf> R>
void Fields(V& v, R& s) {
  v.RecordMap("bins", s.Bins, Omit::WhenEmpty);
  v.IntMap("counts", s.Counts, Omit::WhenEmpty);
  // The writer turns every number in this map into a double, so integers above 2^53 may lose
  // digits here.
  v.AnyValues("any", s.Any, Omit::WhenEmpty);
  // The value is a text, so only "" counts as empty. The text of the zero instant is still
  // written.
  v.WhenText("seen", s.Seen, Omit::WhenEmpty);
  v.Record("spare", s.Spare, Omit::WhenEmpty);
}

TEST(RecordTest, WritesInFieldOrderWithEachOmissionRule) {
  Whole w;
  w.Title = "a <b> & c";
  // The largest 64-bit unsigned value, which would not fit the signed path that Integer takes.
  w.Revision = 18446744073709551615u;
  // Note, done, tags, labels and extras vanish through WhenEmpty, and ended because it is absent.
  // The instant has no omission rule, so its zero value is written out. The three empty forms
  // stand side by side: {} for a map, [] for parts and null for gone.
  EXPECT_EQ(EncodeRecord(w),
            R"({"title":"a \u003cb\u003e \u0026 c","revision":18446744073709551615,"at":"0001-01-01T00:00:00Z",)"
            R"("values":{},"main":{"name":""},"spare":null,"parts":[],"gone":null})");
  w.Note = "n";
  w.Done = true;
  w.At = sys_days{2026y / January / 5} + 10h;
  // Half a second checks that the fraction is written without trailing zeros, as .5 and not .500.
  w.Ended = w.At + 500ms;
  w.Tags = {"x", "y"};
  // Given out of order on purpose: the map sorts its keys, so "a" is written before "z".
  w.Labels = {{"z", "1"}, {"a", "2"}};
  // The raw 1.50 must keep its last zero, which a parse into a double would lose.
  w.Values = {{"k", R"({"deep":[1.50]})"}, {"e", ""}};
  w.Main = {"m", 3};
  w.Spare = Part{"s", 0};
  w.Parts = {{"p", 1}, {"q", 0}};
  w.Extras = {{"e", 2}};
  w.Gone = {{"g", 0}};
  const std::string text = EncodeRecord(w);
  EXPECT_EQ(text,
            R"({"title":"a \u003cb\u003e \u0026 c","note":"n","revision":18446744073709551615,"done":true,)"
            R"("at":"2026-01-05T10:00:00Z","ended":"2026-01-05T10:00:00.5Z","tags":["x","y"],)"
            R"("labels":{"a":"2","z":"1"},"values":{"e":null,"k":{"deep":[1.50]}},"main":{"name":"m","size":3},)"
            R"("spare":{"name":"s"},"parts":[{"name":"p","size":1},{"name":"q"}],"extras":[{"name":"e","size":2}],)"
            R"("gone":[{"name":"g"}]})");
  auto back = DecodeRecord<Whole>(text);
  ASSERT_OK(back);
  Whole want = w;
  want.Values["e"] = "null";  // an empty raw value is written, and so read, as null
  EXPECT_EQ(*back, want);
}

TEST(RecordTest, ReadsWithTheSystemsRules) {
  // Unknown members are ignored, names match in other letter case, null
  // and absence leave zero, a null element is a zero record.
  auto w = DecodeRecord<Whole>(
      R"({"TITLE":"t","other":[1],"note":null,"main":null,"spare":null,"parts":[null,{"name":"p"}],"ended":null})");
  ASSERT_OK(w);
  EXPECT_EQ(w->Title, "t");
  // The null element still takes its place in the list, so the named part stays at index 1.
  EXPECT_EQ(w->Parts, (std::vector<Part>{{}, {"p", 0}}));
  EXPECT_FALSE(w->Spare);
  EXPECT_FALSE(w->Ended);
  auto zero = DecodeRecord<Whole>("null");
  ASSERT_OK(zero);
  EXPECT_EQ(*zero, Whole{});
}

TEST(RecordTest, TheFirstFailingMemberIsNamedAndStaysTestable) {
  struct Case {
    std::string text;
    // Empty when the test asks only that the read fails, whatever the message.
    std::string error;
  };
  // Where two members are bad, only the failure of "title" is reported. Nested failures add one
  // step per level, so a bad name in the second part reads as parts, then element 1 (counted from
  // 0), then name.
  const Case cases[] = {
      {R"({"title":5})", "json: the member \"title\": json: a number is not a text"},
      {R"({"title":5,"revision":"x"})", "json: the member \"title\": json: a number is not a text"},
      {R"({"main":[1]})", "json: the member \"main\": json: an array is not an object"},
      {R"({"spare":{"size":"big"}})",
       "json: the member \"spare\": json: the member \"size\": json: a text is not an integer"},
      {R"({"parts":{}})", "json: the member \"parts\": json: an object is not an array"},
      {R"({"parts":[{},{"name":1}]})",
       "json: the member \"parts\": json: the element 1: json: the member \"name\": json: a number is not a text"},
      {R"({"at":"2026-01-05T1:00:00Z"})",
       "json: the member \"at\": json: the text \"2026-01-05T1:00:00Z\" is not an RFC 3339 instant this reader holds"},
      {R"({"values":"x"})", "json: the member \"values\": json: a text is not an object"},
      {R"([])", ""},
  };
  for (const Case& c : cases) {
    auto w = DecodeRecord<Whole>(c.text);
    ASSERT_FALSE(w) << c.text;
    if (!c.error.empty()) {
      EXPECT_EQ(w.error().text(), c.error) << c.text;
    }
  }
  // The member's failure wraps the cause it came from.
  auto obj = RawObject::Split(R"({"title":5})");
  ASSERT_OK(obj);
  RecordReader r(*obj);
  std::string title;
  // The call's failure is picked up from r.error() afterwards, which lets a Fields function run
  // through its members without checking after each one.
  r.Text("title", title);
  ASSERT_TRUE(r.error());
  // The cause is one layer down, so its text lacks the prefix that names the member.
  EXPECT_EQ(r.error().cause().text(), "json: a number is not a text");
}

TEST(RecordTest, MapsAndInstantTextsRoundTripAndEmptyOnesAreLeftOut) {
  // Every field of Shelf is written with WhenEmpty, so an empty one leaves just the braces.
  EXPECT_EQ(EncodeRecord(Shelf{}), "{}");
  Shelf s;
  s.Bins = {{"z", {"last", 2}}, {"a", {"first", 0}}};
  // Keys sort as bytes, not as numbers: "-1" comes first because '-' is below '8'.
  s.Counts = {{"80", 8080}, {"-1", -1}};
  s.Any = {{"n", 3}, {"f", 1.5}, {"deep", Value::parse(R"({"k":[7,"<"]})")}};
  s.Seen = "0001-01-01T00:00:00Z";  // a writer's zero instant, kept as it stood
  s.Spare = Part{"s", 1};
  const std::string text = EncodeRecord(s);
  EXPECT_EQ(text, R"({"bins":{"a":{"name":"first"},"z":{"name":"last","size":2}},"counts":{"-1":-1,"80":8080},)"
                  R"("any":{"deep":{"k":[7,"\u003c"]},"f":1.5,"n":3},"seen":"0001-01-01T00:00:00Z",)"
                  R"("spare":{"name":"s","size":1}})");
  auto back = DecodeRecord<Shelf>(text);
  ASSERT_OK(back);
  // Any is not compared this way: nlohmann-json holds the integer 3 and the double 3.0 equal, so
  // == would hide the change of type that the checks below look for.
  EXPECT_EQ(back->Bins, s.Bins);
  EXPECT_EQ(back->Counts, s.Counts);
  EXPECT_EQ(back->Seen, s.Seen);
  EXPECT_EQ(back->Spare, s.Spare);
  // Every number of an any-valued map reads as a double, however written.
  ASSERT_TRUE(back->Any["n"].is_number_float());
  EXPECT_EQ(back->Any["n"].get<double>(), 3.0);
  EXPECT_TRUE(back->Any["deep"]["k"][0].is_number_float());
  // The integer 3 came back as the double 3.0 and must still be written as 3, so a second encoding
  // gives the same text.
  EXPECT_EQ(EncodeRecord(*back), text);
  // A null entry of a map of records is a zero record, of integers 0.
  auto nulls = DecodeRecord<Shelf>(R"({"bins":{"x":null},"counts":{"y":null},"spare":null,"seen":null})");
  ASSERT_OK(nulls);
  EXPECT_EQ(nulls->Bins, (std::map<std::string, Part>{{"x", {}}}));
  EXPECT_EQ(nulls->Counts, (std::map<std::string, std::int64_t>{{"y", 0}}));
  EXPECT_FALSE(nulls->Spare);
  EXPECT_EQ(nulls->Seen, "");
}

TEST(RecordTest, MapsAndInstantTextsRefuseWhatTheyDoNotRead) {
  struct Case {
    std::string text;
    // Decides whether a failure inside a map entry names the entry: for the bad size under "b",
    // Indexed includes the step for member "b", while Unindexed goes from "bins" straight to
    // "size".
    Elements elements;
    std::string error;
  };
  const std::string bin = "json: the member \"bins\": ";
  // The instants refused here have a one-digit hour and an offset of 24 hours. The wording for
  // "seen" differs from the one an Instant member gives for the same text.
  const Case cases[] = {
      {R"({"bins":[]})", Elements::Indexed, bin + "json: an array is not an object"},
      {R"({"bins":{"a":{},"b":{"size":"x"}}})", Elements::Indexed,
       bin + "json: the member \"b\": json: the member \"size\": json: a text is not an integer"},
      {R"({"bins":{"b":{"size":"x"}}})", Elements::Unindexed,
       bin + "json: the member \"size\": json: a text is not an integer"},
      {R"({"bins":{"b":7}})", Elements::Unindexed, bin + "json: a number is not an object"},
      {R"({"counts":{"a":"1"}})", Elements::Indexed, "json: the member \"counts\": json: a text is not an integer"},
      {R"({"counts":true})", Elements::Indexed, "json: the member \"counts\": json: a boolean is not an object"},
      {R"({"any":[1]})", Elements::Indexed, "json: the member \"any\": json: an array is not an object"},
      {R"({"seen":"2026-01-05T1:00:00Z"})", Elements::Indexed,
       "json: the member \"seen\": json: \"2026-01-05T1:00:00Z\" is not an instant in RFC 3339 form"},
      {R"({"seen":"2026-01-05T10:00:00+24:00"})", Elements::Indexed,
       "json: the member \"seen\": json: \"2026-01-05T10:00:00+24:00\" is not an instant in RFC 3339 form"},
      {R"({"seen":5})", Elements::Indexed, "json: the member \"seen\": json: a number is not a text"},
  };
  for (const Case& c : cases) {
    auto obj = SplitRecord(c.text);
    ASSERT_OK(obj);
    // The reader is built by hand because each case picks its own Elements.
    RecordReader r(*obj, c.elements);
    Shelf s;
    Fields(r, s);
    ASSERT_TRUE(r.error()) << c.text;
    EXPECT_EQ(r.error().text(), c.error) << c.text;
  }
}

TEST(RecordTest, WritesAnyValueAsItStandsAndLeavesOutOnlyNullAndAnEmptyObject) {
  struct Case {
    Value value;
    Omit omit;
    std::string want;
  };
  // Zero and [] are written even with WhenEmpty. The last case shows that AnyValue keeps a 64-bit
  // integer exact and sorts object keys, "a" before "b".
  const Case cases[] = {
      {Value(), Omit::WhenEmpty, "{}"},
      {Value::object(), Omit::WhenEmpty, "{}"},
      {Value(), Omit::Never, R"({"v":null})"},
      {Value::array(), Omit::WhenEmpty, R"({"v":[]})"},
      {Value(0), Omit::WhenEmpty, R"({"v":0})"},
      {Value::parse(R"({"b":[1.5,"<&>"],"a":18446744073709551615})"), Omit::WhenEmpty,
       R"({"v":{"a":18446744073709551615,"b":[1.5,"\u003c\u0026\u003e"]}})"},
  };
  for (const Case& c : cases) {
    std::string out;
    RecordWriter w(out);
    w.AnyValue("v", c.value, c.omit);
    w.Close();
    EXPECT_EQ(out, c.want) << c.value.dump();
  }
  std::string out;
  RecordWriter w(out);
  // A skipped member must not use up the first place: "empty" follows it without a leading comma.
  w.AnyList("none", {}, Omit::WhenEmpty);
  w.AnyList("empty", {});
  w.AnyList("some", {Value(1), Value("x"), Value()});
  w.Close();
  EXPECT_EQ(out, R"({"empty":[],"some":[1,"x",null]})");
}

struct Maybe {
  std::optional<std::string> Name;
  std::optional<std::int64_t> Delta;
  std::optional<std::uint64_t> Count;
  bool operator==(const Maybe&) const = default;
};

template <class V, RecordOf<Maybe> R>
void Fields(V& v, R& m) {
  // Passing an optional selects the overload that drops the member when there is no value.
  v.Text("name", m.Name);
  v.Integer("delta", m.Delta);
  v.Unsigned("count", m.Count);
}

TEST(RecordTest, OptionalMembersAreLeftOutWhenAbsent) {
  EXPECT_EQ(EncodeRecord(Maybe{}), "{}");
  // Present but empty or zero values must be written; only absence leaves a member out, unlike
  // with WhenEmpty.
  const Maybe some{"", -3, 0};
  EXPECT_EQ(EncodeRecord(some), R"({"name":"","delta":-3,"count":0})");
  auto read = DecodeRecord<Maybe>(R"({"name":"","delta":-3,"count":0})");
  ASSERT_OK(read);
  EXPECT_EQ(*read, some);
  // Null empties a field; absence leaves it.
  auto nulls = DecodeRecord<Maybe>(R"({"name":null,"delta":null})");
  ASSERT_OK(nulls);
  EXPECT_EQ(*nulls, Maybe{});
  // The last text is a whole number, yet -1 has no unsigned form and is refused.
  for (const char* text : {R"({"name":1})", R"({"delta":"x"})", R"({"count":-1})"}) {
    auto bad = DecodeRecord<Maybe>(text);
    ASSERT_FALSE(bad) << text;
    EXPECT_NE(bad.error().text().find("the member"), std::string::npos) << bad.error().text();
  }
}

struct Listed {
  std::vector<Raw> Items;
  bool operator==(const Listed&) const = default;
};

template <class V, RecordOf<Listed> R>
void Fields(V& v, R& l) {
  v.RawList("items", l.Items);
}

TEST(RecordTest, RawListsKeepTheirValuesByteForByte) {
  // Each item would change if parsed: the object's keys would be sorted, and 1e400 is beyond a
  // double. The empty item is written as null and so reads back as the text "null".
  const Listed l{{R"({"b":1,"a":2})", "1e400", R"("x")", ""}};
  const std::string text = EncodeRecord(l);
  EXPECT_EQ(text, R"({"items":[{"b":1,"a":2},1e400,"x",null]})");
  auto back = DecodeRecord<Listed>(text);
  ASSERT_OK(back);
  EXPECT_EQ(back->Items, (std::vector<Raw>{R"({"b":1,"a":2})", "1e400", R"("x")", "null"}));
  EXPECT_EQ(EncodeRecord(Listed{}), R"({"items":[]})");
  auto bad = DecodeRecord<Listed>(R"({"items":{"a":1}})");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find(R"(the member "items")"), std::string::npos) << bad.error().text();
}

TEST(RecordTest, WritesMembersIntoAnObjectTheCallerOpened) {
  std::string out = "{";
  bool first = true;
  // This constructor writes no brace and shares the caller's flag.
  RecordWriter w(out, first);
  w.Text("a", "1");
  w.Integer("b", 2);
  // The caller closes what it opened; calling Close as well would add a second brace.
  out += '}';
  EXPECT_EQ(out, R"({"a":"1","b":2})");
  // The flag was cleared through the writer, so a caller that goes on adding members knows a comma
  // is due.
  EXPECT_FALSE(first);
}

}  // namespace
}  // namespace orvel::json

/*
 * Pins down, case by case, the texts that the JSON code writes, accepts and refuses, in places
 * down to the byte. Several tests send one input along two routes and require the same result:
 * Split against Parse, SplitMember against a separate Split, a reused Room against a fresh one. A
 * text goes through Split into a tree that the object and its copies share, Find hands out views
 * into that tree, and Member decodes such a view. The views hold as long as some object keeps the
 * tree, so the tests on lifetime read them again after other objects have been replaced or
 * dropped.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "sdk/base/testing/ok.h"
#include "sdk/json/decode.h"
#include "sdk/json/raw.h"
#include "sdk/json/value.h"
#include "sdk/json/writer.h"

namespace orvel::json {
namespace {

// Plain digits are used from 1e-6 up to below 1e21 and an exponent outside that range: 1e20 is
// written with all its 21 digits, 1e21 as 1e+21, 1e-6 as 0.000001 and 1e-7 as 1e-7. Negative zero
// loses its sign, and NaN, for which JSON has no number, is written as null.
TEST(JsonWriter, DoublesInEcmaScriptForm) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {30.5, "30.5"},
      {300, "300"},
      {0.1, "0.1"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {1e-7, "1e-7"},
      {1e-6, "0.000001"},
      {123456789012.0, "123456789012"},
      {1.5e-10, "1.5e-10"},
      {-2.5, "-2.5"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {123e-20, "1.23e-18"},
      {0.000123, "0.000123"},
      {1.2345e22, "1.2345e+22"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    WriteDouble(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    // A std::string and not a pointer, so that the case with a NUL inside can be given with its
    // length; built from a pointer, the input would end at that byte.
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"<a>&b", R"("\u003ca\u003e\u0026b")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"bad\xff|\xC3", R"("bad\ufffd|\ufffd")"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x7f", "\"\x7f\""},
      // Runs of plain bytes between, before and after what is escaped.
      {"", R"("")"},
      {"<", R"("\u003c")"},
      {"a long plain run<then another plain run>", R"("a long plain run\u003cthen another plain run\u003e")"},
      {"\"starts and ends\"", R"("\"starts and ends\"")"},
      {"\xC3\xA9plain after\xE2\x80\xA9tail", "\"\xC3\xA9plain after\\u2029tail\""},
      {"run\xffrun\x80", R"("run\ufffdrun\ufffd")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quoted(c.in), c.out) << c.in;
  // Appended after what the text already holds.
  std::string out = "[1,";
  WriteString(out, "x&y");
  EXPECT_EQ(out, R"([1,"x\u0026y")");
}

// Names are ordered by their bytes, so Z (0x5A) comes before m and z, and é, whose first byte is
// 0xC3, comes last.
TEST(JsonWriter, ValuesCompactSortedAndExact) {
  auto v = Parse(
      R"({"b": [1, 2.5, "x", null, true], "a": {"z": 1, "Z": 2, "é": 3, "m": {}}, "n": 18446744073709551615, "neg": -9223372036854775808})");
  ASSERT_OK(v);
  EXPECT_EQ(
      Write(*v),
      R"({"a":{"Z":2,"m":{},"z":1,"é":3},"b":[1,2.5,"x",null,true],"n":18446744073709551615,"neg":-9223372036854775808})");
  // As a double, 18446744073709551615 rounds to 2^64, whose shortest digits are written as
  // 18446744073709552000. The negative number is exactly -2^63 and loses nothing as a double, yet
  // it too is written with the fewest digits that read back to it.
  EXPECT_EQ(
      Write(*v, Numbers::AsDoubles),
      R"({"a":{"Z":2,"m":{},"z":1,"é":3},"b":[1,2.5,"x",null,true],"n":18446744073709552000,"neg":-9223372036854776000})");
}

TEST(JsonParse, RefusesWhatIsNotOneValueAndToleratesBadUtf8) {
  for (const char* bad : {"", "   ", "{", "[1,]", "{\"a\":1} x", "nul", "{'a':1}"}) {
    auto v = Parse(bad);
    ASSERT_FALSE(v) << bad;
    // Searching backwards from position 0 can match at the start alone, so this tests for a
    // prefix.
    EXPECT_EQ(v.error().text().rfind("json: ", 0), 0u);
  }
  auto v = Parse("\"a\xff\"");
  ASSERT_OK(v);
  EXPECT_EQ(v->get<std::string>(), "a\xEF\xBF\xBD");
}

// The value decides, not the size of the exponent: 0.0001e313 is 1e309, beyond a double, and
// becomes a string in its own spelling, while 0.0001e312 is 1e308 and stays a number. A number too
// small, such as 1e-400, reads as 0 and is not turned into text. Strings that merely contain such
// digits stay as they are.
TEST(JsonParse, NumbersNoDoubleHoldsReadAsTheirTextAndNothingElseChanges) {
  const std::string digits401 = "1" + std::string(400, '0');
  struct Case {
    std::string text;
    std::string read;  // the value read, written back; empty: refused
  };
  const Case cases[] = {
      {R"({"seconds":1e400})", R"({"seconds":"1e400"})"},
      {R"({"seconds":1e309,"bucket":"b"})", R"({"bucket":"b","seconds":"1e309"})"},
      {R"({"seconds":-1E400})", R"({"seconds":"-1E400"})"},
      {R"({"seconds":1.5e+400})", R"({"seconds":"1.5e+400"})"},
      {R"({"seconds":0.0001e313})", R"({"seconds":"0.0001e313"})"},
      {R"({"seconds":)" + digits401 + "}", R"({"seconds":")" + digits401 + R"("})"},
      {R"({"n":[1,{"deep":1e999}],"s":"1e400 stays","e":"\"1e400"})",
       R"({"e":"\"1e400","n":[1,{"deep":"1e999"}],"s":"1e400 stays"})"},
      {R"({"t":1e308,"u":1e-400,"v":-0,"w":18446744073709551616,"x":0.0001e312})",
       R"({"t":1e+308,"u":0,"v":0,"w":18446744073709552000,"x":1e+308})"},
      {"1e400", R"("1e400")"},
      {R"({"seconds":1e400)", ""},
      {R"({"seconds":1e400,})", ""},
      {R"({"seconds":1e400e5})", ""},
  };
  for (const Case& c : cases) {
    auto v = ParseHugeAsText(c.text);
    if (c.read.empty()) {
      EXPECT_FALSE(v.has_value()) << c.text;
      // A malformed text must be refused in the very words Parse uses for it, so the error does
      // not show which of the two readers was called.
      auto plain = Parse(c.text);
      ASSERT_FALSE(plain.has_value());
      if (!v) {
        EXPECT_EQ(v.error().text(), plain.error().text()) << c.text;
      }
      continue;
    }
    ASSERT_OK(v) << c.text;
    EXPECT_EQ(Write(*v), c.read) << c.text;
    // The comparison applies where Parse accepts the text as well. Where it refuses, the written
    // form checked above is what fixes the result.
    if (auto plain = Parse(c.text)) {
      EXPECT_EQ(*plain, *v) << "what Parse reads is read the same: " << c.text;
    }
  }
}

TEST(RawObject, MembersKeepTheirBytesAndKeysFoldCase) {
  auto obj = RawObject::Split(R"( {"id": 1.50 , "Method":"x\"y", "params":{"a": [1, 2]}, "n":null, "id2":"7"} )");
  ASSERT_OK(obj);
  ASSERT_EQ(obj->members().size(), 5u);
  EXPECT_EQ(*obj->Find("id"), "1.50");
  EXPECT_EQ(*obj->Find("method"), R"("x\"y")");
  EXPECT_EQ(*obj->Find("params"), R"({"a": [1, 2]})");
  EXPECT_EQ(*obj->Find("n"), "null");
  EXPECT_EQ(*obj->Find("id2"), R"("7")");
  EXPECT_FALSE(obj->Find("missing"));

  auto exact = RawObject::Split(R"({"KEY": 1, "key": 2, "Key": 3})");
  ASSERT_OK(exact);
  // An exact name wins wherever it stands. Find walks from the last member back, remembers Key as
  // a folded match, and still goes on until it meets key.
  EXPECT_EQ(*exact->Find("key"), "2");
  EXPECT_EQ(*exact->Find("kEy"), "3");  // the last of the folded matches

  RawObject copy = *obj;  // views stay valid in copies
  // Assigning to obj gives up just its own share of the first tree. The copy still holds the
  // shared pointer to it, and with it the text its views point into.
  obj = RawObject::Split("{}");
  EXPECT_EQ(*copy.Find("params"), R"({"a": [1, 2]})");
}

// Keys are read where they stand unless they hold escapes; escaped ones
// are unescaped into the object's own room, which must never move while
// more are added (many long ones here), nested objects' keys included.
TEST(RawObject, KeysReadAsTheValueParserReadsThem) {
  std::string many = "{";
  // The first escaped key reserves room for all the text that is left, and unescaping a key does
  // not lengthen it (é takes six bytes as an escape and two as UTF-8). The 200 outer keys and 200
  // inner ones therefore fit without a reallocation, which would leave the views of earlier keys
  // dangling.
  for (int i = 0; i < 200; ++i) {
    many += fmt::format("{}\"k\\u00e9y-{}-{}\":{{\"in\\\"{}\":{}}}", i == 0 ? "" : ",", i, std::string(40, 'x'), i, i);
  }
  many += "}";
  const std::string texts[] = {
      R"({"plain":1,"a\"b":2,"\u00e9t\u00e9":3,"tab\there":4,"":5,"\\":6,"x\/y":7})",
      R"({"outer":{"in\u0041ner":{"deep":true},"p":[{"\u00fc":1}]},"z\n":null})",
      R"({"\ud83d\ude00":"pair","snow\u2603":"s"})",
      many,
  };
  for (const std::string& text : texts) {
    auto obj = RawObject::Split(text);
    ASSERT_OK(obj) << text;
    auto value = Parse(text);
    ASSERT_OK(value) << text;
    // The counts can be compared because no text here repeats a name; members() lists a repeated
    // name as an entry of its own.
    ASSERT_EQ(obj->members().size(), value->size()) << text;
    // Compared after every split is done: views into the object's room
    // must still hold what they read.
    std::vector<std::pair<std::string_view, std::string_view>> seen;
    for (const auto& m : obj->members()) {
      seen.emplace_back(m.key, m.raw);
      if (KindOf(m.raw) == Kind::Object) {
        // m.raw is a view into the object's own text, so SplitMember finds the nested object by
        // its address among those already read and shares the tree instead of parsing again.
        auto inner = obj->SplitMember(m.raw);
        ASSERT_OK(inner);
        auto innerValue = Parse(m.raw);
        ASSERT_OK(innerValue);
        for (const auto& im : inner->members()) EXPECT_TRUE(innerValue->contains(std::string(im.key))) << im.key;
      }
    }
    for (const auto& [key, raw] : seen) {
      ASSERT_TRUE(value->contains(std::string(key))) << key;
      EXPECT_EQ(Write((*value)[std::string(key)]), Write(*Parse(raw))) << key;
    }
  }
}

// Texts split one after another into one room: an object still held when
// the next text comes keeps what it read, whatever the room reuses, and a
// refused text leaves nothing behind for the next.
TEST(RawObject, ARoomReusesOnlyWhatNobodyHolds) {
  const std::string texts[] = {
      R"({"id":1,"method":"a","params":{"k\u00e9y":"v1"}})",
      R"({"id":2,"method":"bb","params":{"x":[1,{"y":2}]}})",
      R"({"id":3,"method":"\u00fc","params":{}})",
      R"({"id":4,)",  // refused
      R"({"id":5,"method":"e","params":{"long":")" + std::string(300 * 1024, 'z') + R"("}})",
      R"({"id":6,"method":"f","params":{"k":"v6"}})",
  };
  RawObject::Room room;
  std::vector<std::pair<RawObject, std::string>> held;  // with what it read
  // Copies keys and values into a string of its own, so what is expected later does not depend on
  // the tree under test.
  auto reading = [](const RawObject& obj) {
    std::string out;
    for (const auto& m : obj.members()) out += std::string(m.key) + "=" + std::string(m.raw) + ";";
    return out;
  };
  for (size_t i = 0; i < std::size(texts); ++i) {
    auto obj = RawObject::Split(texts[i], room);
    auto alone = RawObject::Split(texts[i]);
    ASSERT_EQ(obj.has_value(), alone.has_value()) << i;
    // Split puts the tree into the room before it parses, so the refused text at index 3 leaves a
    // partly filled tree there. Index 4 takes that tree over, and matches its fresh split because
    // Split clears the members, objects and keys first.
    if (!obj) {
      EXPECT_EQ(obj.error().text(), alone.error().text());
      continue;
    }
    EXPECT_EQ(reading(*obj), reading(*alone)) << i;
    auto params = obj->SplitMember(*obj->Find("params"));
    ASSERT_OK(params);
    // Holding params holds the whole tree, because SplitMember shares it. After index 0 the count
    // is above one, so index 1 gets a new tree; nothing of index 1 is held, so index 2 reuses that
    // one. Index 4 is both held and larger than kMostRoomKept, so index 5 starts with a new tree
    // again.
    if (i % 2 == 0) held.emplace_back(*params, reading(*params));
    if (i == 2) room.Forget();
  }
  for (const auto& [obj, read] : held) EXPECT_EQ(reading(obj), read);
}

TEST(RawObject, NumbersBeyondSixtyFourBitsAreStillJson) {
  auto obj = RawObject::Split(R"({"a":123456789012345678901234567890,"c":"x"})");
  ASSERT_OK(obj);
  EXPECT_EQ(*obj->Find("a"), "123456789012345678901234567890");
  std::uint64_t u = 0;
  // An Error converts to true when there is a failure, the opposite of a Result, which is true
  // when it holds a value. EXPECT_TRUE around Member therefore expects a refusal.
  EXPECT_TRUE(Member(*obj, "a", u));  // read as a number it does not fit
  double d = 0;
  EXPECT_OK(Member(*obj, "a", d));
  EXPECT_EQ(d, 1.2345678901234568e29);
  // Beyond the range of a double a number is still valid JSON: the object
  // splits, and only reading that member as a number fails.
  for (const char* big : {R"({"a":1e400,"c":"x"})", R"({"a":-1e400,"c":"x"})", R"({"c":"x","a":[1E+309]})"}) {
    auto split = RawObject::Split(big);
    ASSERT_OK(split) << big << ": " << split.error().text();
    EXPECT_EQ(*split->Find("c"), R"("x")") << big;
  }
  EXPECT_TRUE(Member(*RawObject::Split(R"({"a":1e400})"), "a", d));
  // The view from Find points into the tree of a temporary, which lives until the end of this
  // statement. Kept in a variable for a later line, it would dangle.
  EXPECT_EQ(*RawObject::Split(R"({"id":1e400})")->Find("id"), "1e400");
  // What is malformed around or inside such numbers is still refused.
  for (const char* bad : {R"({"a":1e400,})", R"({"a":1e400 2})", R"({"a":01e400})", R"({"a":1e})", R"({"a":-})",
                          R"({"a":1e400,"b":tru})", R"({"a":1,})"}) {
    EXPECT_FALSE(RawObject::Split(bad)) << bad;
  }
}

// A high surrogate is kept only if a low one follows at once. In the case of two high ones and a
// low one, the first is rewritten and the scan moves on six characters, where the other two form a
// pair and are skipped together. An escaped backslash is skipped as two characters, so the letters
// ud800 after it are not taken for an escape.
TEST(RawObject, LoneSurrogateEscapesReadAsReplacementAndStayExact) {
  struct Case {
    const char* in;    // the text of the member "s"
    const char* read;  // what it decodes to
  } cases[] = {
      {R"("emoji-\ud83d")", "emoji-\uFFFD"}, {R"("\udc00x")", "\uFFFDx"},
      {R"("\ud83d\u0041")", "\uFFFDA"},      {R"("\ud83d\ud83d\ude00")", "\uFFFD\U0001F600"},
      {R"("\ud83d\ude00")", "\U0001F600"},   {R"("\\ud800")", "\\ud800"},  // an escaped backslash, then letters
  };
  for (const auto& c : cases) {
    std::string text = std::string(R"({"id":)") + c.in + R"(,"s":)" + c.in + "}";
    auto obj = RawObject::Split(text);
    ASSERT_OK(obj) << text << ": " << obj.error().text();
    std::string s;
    EXPECT_OK(Member(*obj, "s", s)) << text;
    EXPECT_EQ(s, c.read) << text;
    // Exact cuts the original text at the offset the view has in the rewritten one. That works
    // because a lone surrogate is replaced by an escape of the same six characters, so no offset
    // shifts.
    EXPECT_EQ(obj->Exact(*obj->Find("id")), c.in) << text;
  }
  // Inside nested values too, and arrays alike.
  auto nested = RawObject::Split(R"({"a":{"k":["x\ud800"]}})");
  ASSERT_OK(nested);
  // Find shows the rewritten text, with the replacement still spelled as an escape; decoding is
  // what turns it into the character.
  EXPECT_EQ(*nested->Find("a"), R"({"k":["x\uFFFD"]})");
  auto arr = RawArray::Split(R"(["\udfff"])");
  ASSERT_OK(arr);
  EXPECT_EQ(DecodeString(arr->elements()[0]).value_or(""), "\uFFFD");
  // A malformed escape stays refused.
  EXPECT_FALSE(RawObject::Split(R"({"s":"\ud8"})"));
  EXPECT_FALSE(RawObject::Split(R"({"s":"\x"})"));
}

TEST(RawObject, FindExactNeverTakesAFoldedName) {
  auto obj = RawObject::Split(R"({"_META":1,"Orvel/Caller":2,"_meta":3})");
  ASSERT_OK(obj);
  EXPECT_EQ(*obj->FindExact("_meta"), "3");
  EXPECT_FALSE(obj->FindExact("orvel/caller"));
  EXPECT_EQ(*obj->Find("orvel/caller"), "2");  // records still fold
}

TEST(RawObject, RefusesMalformedTextEvenInUnreadMembers) {
  // Texts that do not begin with an opening brace once blanks are trimmed are refused by Split
  // itself, before simdjson sees them. The others begin as objects and are refused during parsing.
  for (const char* bad : {"", "[]", "\"s\"", "{\"a\":1,}", "{\"a\":[1,,2]}", "{\"a\":1} {}", "{\"a\" 1}", "nope"}) {
    EXPECT_FALSE(RawObject::Split(bad)) << bad;
  }  // Whatever is malformed deep inside a member nobody reads is refused too,
  // as is anything after the object.
  for (const char* bad : {
           R"({"a":{"b":[1,{"c":tru}]}})",
           R"({"a":{"b":nul}})",
           R"({"a":[fals]})",
           R"({"a":{"b":1,}})",
           R"({"a":{"b" 1}})",
           R"({"a":{1:2}})",
           R"({"a":[1 2]})",
           R"({"a":[1]]})",
           R"({"a":{"b":1})",
           R"({"a":[1,2)",
           R"({"a":{"b":"x\qy"}})",
           R"({"a":{"b\q":1}})",
           R"({"a":[+1]})",
           R"({"a":[.5]})",
           R"({"a":[1.]})",
           R"({"a":[0x1]})",
           R"({"a":[01]})",
           R"({"a":["x"y]})",
           R"({"a":1}])",
           R"({"a":1}x)",
           "{\"a\":[\"tab\there\"]}",
           "{\"a\":\"unit\x1fseparator\"}",
           // What follows a plain string is checked as after any other.
           R"({"a":"s":tru],"b":true})",
           R"({"a":["s" "t"]})",
           "{\"a\":{\"nl\nkey\":1}}",
           "{\"a\":1}\x01",
       }) {
    EXPECT_FALSE(RawObject::Split(bad)) << bad;
  }
  EXPECT_FALSE(RawArray::Split(R"([1,{"a":[tru]}])"));
  EXPECT_FALSE(RawArray::Split("[1] 2"));
}

TEST(RawObject, NestingIsReadToTheSameDepthAsBefore) {
  // At most 1023 levels that hold something, one empty level more.
  auto objects = [](int levels, const char* inner) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += R"({"a":)";
    s += inner;
    s.append(static_cast<size_t>(levels), '}');
    return s;
  };
  // The root stands at depth 0, and an object is refused on meeting a field when its depth plus
  // one reaches 1024. With 1023 levels the innermost object is at depth 1022 and may hold a value;
  // with 1024 levels it is at 1023 and may not.
  EXPECT_OK(RawObject::Split(objects(1023, "1")));
  EXPECT_FALSE(RawObject::Split(objects(1024, "1")));
  EXPECT_OK(RawObject::Split(objects(1023, "{}")));
  EXPECT_OK(RawObject::Split(objects(1023, "[]")));
  // The inner array stands at depth 1023, where the limit is tested for each element. An empty
  // container there has nothing to test, which is why the two cases above pass and this one fails.
  EXPECT_FALSE(RawObject::Split(objects(1023, "[1]")));
  EXPECT_FALSE(RawObject::Split(objects(1024, "{}")));
  std::string arrays = std::string(1022, '[') + std::string(1022, ']');
  EXPECT_OK(RawObject::Split(R"({"a":)" + arrays + "}"));
  EXPECT_OK(RawArray::Split(std::string(1023, '[') + "1" + std::string(1023, ']')));
  EXPECT_FALSE(RawArray::Split(std::string(1024, '[') + "1" + std::string(1024, ']')));
}

// A raw bad byte is refused here, although Split and Parse read it as U+FFFD. Split replaces
// invalid UTF-8 in its own copy, so a member taken from an object reaches DecodeString already
// repaired.
TEST(Decode, StringsPlainOrEscapedReadTheSame) {
  struct Case {
    // One literal below is broken in two after its \xff escape, because the b that follows would
    // otherwise be read as a further hex digit.
    std::string in;
    std::optional<std::string> out;  // nothing: refused
    bool plain = false;              // read where it stands, with no copy
  } cases[] = {
      {R"("plain")", "plain", true},
      {R"("")", "", true},
      {"\"caf\xC3\xA9\"", "caf\xC3\xA9", true},
      {R"("a\"b")", "a\"b"},
      {R"("tab\tand \u00e9 \/")", "tab\tand \xC3\xA9 /"},
      {"  \"blanks around\"  ", "blanks around", true},
      {"\"raw\ttab\"", std::nullopt},
      {"\"bad\xff"
       "byte\"",
       std::nullopt},
      {R"("open)", std::nullopt},
      {R"(open")", std::nullopt},
      {R"("\q")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = DecodeString(c.in);
    if (c.out) {
      ASSERT_OK(got) << c.in;
      EXPECT_EQ(*got, *c.out) << c.in;
    } else {
      EXPECT_FALSE(got) << c.in;
    }
    auto plain = PlainString(c.in);
    EXPECT_EQ(plain.has_value(), c.plain) << c.in;
    if (plain) {
      EXPECT_EQ(*plain, *c.out) << c.in;
    }
  }
}

TEST(RawObject, AMemberSplitsAsItsOwnTextWouldAndOtherTextIsChecked) {
  const std::string text =
      R"({"params":{"name":"n","arguments":{"b":[1, 2.50]},"Id":"\ud800", "deep":{"x":{}}},"s":"t","a":[]})";
  auto whole = RawObject::Split(text);
  ASSERT_OK(whole);
  // Members, nested ones too, read as a separate split of their text reads.
  for (const char* key : {"params", "deep"}) {
    SCOPED_TRACE(key);
    // The member deep lies inside params, so its outer object is itself the result of a
    // SplitMember. That checks that an object split from a tree can split its own members from the
    // same tree.
    auto outer = std::string_view(key) == "deep" ? whole->SplitMember(*whole->Find("params")) : whole;
    ASSERT_OK(outer);
    std::string_view raw = *outer->Find(key);
    auto inner = outer->SplitMember(raw);
    auto alone = RawObject::Split(raw);
    ASSERT_OK(inner);
    ASSERT_OK(alone);
    ASSERT_EQ(inner->members().size(), alone->members().size());
    for (size_t i = 0; i < inner->members().size(); ++i) {
      EXPECT_EQ(inner->members()[i].key, alone->members()[i].key);
      EXPECT_EQ(inner->members()[i].raw, alone->members()[i].raw);
    }
  }
  // A lone surrogate read as U+FFFD stays exact through the member.
  auto params = whole->SplitMember(*whole->Find("params"));
  ASSERT_OK(params);
  // The object for params shares the tree of the whole text, original included, so Exact gives the
  // surrogate as it came. The name id finds the member Id by folded case.
  EXPECT_EQ(params->Exact(*params->Find("id")), R"("\ud800")");
  // Members that are no object, and text from elsewhere, are refused as
  // Split refuses them.
  EXPECT_FALSE(whole->SplitMember(*whole->Find("s")));
  EXPECT_FALSE(whole->SplitMember(*whole->Find("a")));
  // Empty text goes straight to Split, and the two literals below lie outside the tree's text, so
  // they are parsed in full and not looked up.
  EXPECT_FALSE(whole->SplitMember(""));
  EXPECT_FALSE(whole->SplitMember(R"({"a":[1,,2]})"));
  EXPECT_OK(whole->SplitMember(R"({"a":[1,2]})"));
}

TEST(RawArray, Elements) {
  auto arr = RawArray::Split(R"([ 1 , "a" , {"b" : 2}, [ ] ])");
  ASSERT_OK(arr);
  ASSERT_EQ(arr->elements().size(), 4u);
  // Blanks around an element are trimmed, while those inside it stay, as the next two checks show.
  EXPECT_EQ(arr->elements()[0], "1");
  EXPECT_EQ(arr->elements()[2], R"({"b" : 2})");
  EXPECT_EQ(arr->elements()[3], "[ ]");
  EXPECT_FALSE(RawArray::Split("{}"));
}

TEST(Decode, MembersWithZeroDefaultsAndTypeChecks) {
  auto obj = RawObject::Split(
      R"({"s":"a\u003cb","n":null,"u":18446744073709551615,"i":-5,"d":2.5,"b":true,"list":["x","y"],"m":{"k":"v"},"bad":1})");
  ASSERT_OK(obj);
  std::string s = "keep";
  EXPECT_OK(Member(*obj, "s", s));
  EXPECT_EQ(s, "a<b");
  std::string untouched = "keep";
  EXPECT_OK(Member(*obj, "n", untouched));
  EXPECT_OK(Member(*obj, "absent", untouched));
  EXPECT_EQ(untouched, "keep");
  std::uint64_t u = 0;
  // The capital U finds the member u, because Member looks names up with folded case.
  EXPECT_OK(Member(*obj, "U", u));
  EXPECT_EQ(u, 18446744073709551615ull);
  std::int64_t i = 0;
  EXPECT_OK(Member(*obj, "i", i));
  EXPECT_EQ(i, -5);
  std::uint64_t neg = 0;
  // A negative number is refused for an unsigned target and does not wrap around; likewise 2.5 is
  // refused below for an integer and is not cut to 2.
  EXPECT_TRUE(Member(*obj, "i", neg));
  double d = 0;
  EXPECT_OK(Member(*obj, "d", d));
  EXPECT_EQ(d, 2.5);
  std::int64_t notInt = 0;
  EXPECT_TRUE(Member(*obj, "d", notInt));
  bool b = false;
  EXPECT_OK(Member(*obj, "b", b));
  EXPECT_TRUE(b);
  std::vector<std::string> list;
  EXPECT_OK(Member(*obj, "list", list));
  EXPECT_EQ(list, (std::vector<std::string>{"x", "y"}));
  std::map<std::string, std::string> m;
  EXPECT_OK(Member(*obj, "m", m));
  EXPECT_EQ(m.at("k"), "v");
  std::string wrong;
  Error err = Member(*obj, "bad", wrong);
  ASSERT_TRUE(err);
  // The text has two layers: the outer one names the member, and the inner one says which kind was
  // found and which was wanted.
  EXPECT_EQ(err.text(), "json: the member \"bad\": json: a number is not a text");
  Raw raw;
  EXPECT_OK(MemberRaw(*obj, "m", raw));
  EXPECT_EQ(raw, R"({"k":"v"})");
}

// Integers are read exactly or refused, never read as another number: a run
// of 21 digits whose first twenty fit 64 bits once lost a digit.
TEST(Decode, IntegersAreExactOrRefused) {
  // Either column left empty means that reader refuses the text. The sign counts even for zero, so
  // -0 reads as 0 signed but is refused unsigned, and 1.0 and 1e3 are refused although their
  // values are whole.
  struct Case {
    std::string text;
    std::optional<std::int64_t> asInt64;
    std::optional<std::uint64_t> asUint64;
  };
  const Case cases[] = {
      {"0", 0, 0},
      {"-0", 0, std::nullopt},
      {"9223372036854775807", INT64_MAX, 9223372036854775807ull},
      {"9223372036854775808", std::nullopt, 9223372036854775808ull},
      {"-9223372036854775808", INT64_MIN, std::nullopt},
      {"-9223372036854775809", std::nullopt, std::nullopt},
      {"18446744073709551615", std::nullopt, UINT64_MAX},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"184406744073709551616", std::nullopt, std::nullopt},
      {"-19223372036854775809", std::nullopt, std::nullopt},
      {"123456789012345678901234567890", std::nullopt, std::nullopt},
      {"01", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {" 5 ", 5, 5},
  };
  for (const Case& c : cases) {
    auto i = DecodeInt64(c.text);
    auto u = DecodeUint64(c.text);
    if (c.asInt64) {
      // The fallback must be a number that no case expects, so that a refusal shows up as a
      // mismatch: -1 here and 1 for the unsigned reader. A new case expecting either of them would
      // need another fallback.
      EXPECT_EQ(i.value_or(-1), *c.asInt64) << c.text;
    } else {
      // The message is built only when the check fails, that is when i holds a value, so reading
      // it there is valid.
      EXPECT_FALSE(i.has_value()) << c.text << " read as " << *i;
    }
    if (c.asUint64) {
      EXPECT_EQ(u.value_or(1), *c.asUint64) << c.text;
    } else {
      EXPECT_FALSE(u.has_value()) << c.text << " read as " << *u;
    }
  }
  auto obj = RawObject::Split(R"({"epoch":184406744073709551616})");
  ASSERT_TRUE(obj);
  std::uint64_t epoch = 7;
  Error err = Member(*obj, "epoch", epoch);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "json: the member \"epoch\": json: a number is not an unsigned integer");
}

}  // namespace
}  // namespace orvel::json

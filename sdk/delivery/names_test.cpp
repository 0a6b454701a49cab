// Name checks and the escaping of module names into key parts.
#include "sdk/base/testing/ok.h"
#include "sdk/delivery/names.h"

#include <gtest/gtest.h>

namespace orvel::delivery {
namespace {

// The text of a failed result, or "ok: <value>" for a success, so that one
// table column states either outcome.
template <class T>
std::string outcome(const Result<T>& r) {
  // The prefix keeps a successful value from being taken for an error text; an empty value shows
  // as "ok: ".
  return r ? "ok: " + *r : r.error().text();
}

// Covers both refusals and the accepted alphabet, '=' included. The row with a NUL states its
// length, 3, because a string made from the literal alone would end after the a and be accepted.
TEST(CheckName, RefusesEmptyNamesAndBytesOutsideThePattern) {
  struct Case {
    const char* kind;
    std::string name;
    std::string want;  // empty: accepted
  } cases[] = {
      {"seat", "s", ""},
      {"node", "A-z/_09=", ""},
      {"seat", "", "delivery: the seat name is empty"},
      {"node", "", "delivery: the node name is empty"},
      {"seat", "a.b",
       R"(delivery: the seat name "a.b" holds a dot, a wildcard, whitespace or a character a key refuses)"},
      {"node", "a*",
       R"(delivery: the node name "a*" holds a dot, a wildcard, whitespace or a character a key refuses)"},
      {"node", "a>",
       R"(delivery: the node name "a>" holds a dot, a wildcard, whitespace or a character a key refuses)"},
      {"module", "a b",
       R"(delivery: the module name "a b" holds a dot, a wildcard, whitespace or a character a key refuses)"},
      {"module", "caf\xC3\xA9",
       "delivery: the module name \"caf\xC3\xA9\" holds a dot, a wildcard, whitespace or a character a key refuses"},
      {"module", std::string("a\0b", 3),
       R"(delivery: the module name "a\x00b" holds a dot, a wildcard, whitespace or a character a key refuses)"},
  };
  for (const auto& c : cases) {
    Error err = CheckName(c.kind, c.name);
    EXPECT_EQ(err.text(), c.want) << c.name;
  }
}

// Escaping refuses nothing: spaces, control characters and the empty string all go through, and
// validity is left to ModuleKeyPart.
TEST(EscapeName, EscapesEveryByteOutsideTheKeyAlphabet) {
  EXPECT_EQ(EscapeName("app.web"), "app=2eweb");
  // If '=' stood bare, the name a=2eb would be written exactly as a.b is.
  EXPECT_EQ(EscapeName("a=b"), "a=3db");
  EXPECT_EQ(EscapeName("Az09-/_"), "Az09-/_");
  EXPECT_EQ(EscapeName("a b\t"), "a=20b=09");
  // The work is done on bytes, not characters: a two-byte UTF-8 character gives two escapes, and
  // 0xFF, which is never valid in UTF-8, still gets its own.
  EXPECT_EQ(EscapeName("\xC3\xA9\xFF"), "=c3=a9=ff");
  EXPECT_EQ(EscapeName(""), "");
}

// The rows sit on both sides of the length check: a== has two bytes from its first '=' and is
// incomplete, while a=== has three and is malformed. In the last row the stray byte 0xFF is quoted
// as the code point U+00FF, whose UTF-8 form is C3 BF, whereas the part is quoted with \xff.
TEST(UnescapeName, ReadsEscapesBackAndNamesEveryMalformedOne) {
  struct Case {
    std::string part;
    std::string want;
  } cases[] = {
      {"app=2eweb", "ok: app.web"},
      {"=c3=a9=ff", "ok: \xC3\xA9\xFF"},
      {"a=3db", "ok: a=b"},
      {"", "ok: "},
      {"app=", R"(delivery: "app=" ends in an incomplete escape)"},
      {"app=2", R"(delivery: "app=2" ends in an incomplete escape)"},
      {"=", R"(delivery: "=" ends in an incomplete escape)"},
      {"a==", R"(delivery: "a==" ends in an incomplete escape)"},
      {"app=2Eweb", R"(delivery: "app=2Eweb" holds a malformed escape "=2E")"},
      {"a=g0", R"(delivery: "a=g0" holds a malformed escape "=g0")"},
      {"a=-1", R"(delivery: "a=-1" holds a malformed escape "=-1")"},
      {"a===", R"(delivery: "a===" holds a malformed escape "===")"},
      {"a=2 x", R"(delivery: "a=2 x" holds a malformed escape "=2 ")"},
      {"a.b", R"(delivery: "a.b" holds '.', which a key part escapes)"},
      {"a b", R"(delivery: "a b" holds ' ', which a key part escapes)"},
      {"a'b", R"(delivery: "a'b" holds '\'', which a key part escapes)"},
      {"a\nb", R"(delivery: "a\nb" holds '\n', which a key part escapes)"},
      {"a\xFF", "delivery: \"a\\xff\" holds '\xC3\xBF', which a key part escapes"},
  };
  // An empty part reads back as an empty name here; ParseModuleKeyPart refuses it earlier, through
  // CheckName.
  for (const auto& c : cases) EXPECT_EQ(outcome(UnescapeName(c.part)), c.want) << c.part;
}

// a=b is refused although EscapeName could write it, so =3d does not occur in a part that
// ModuleKeyPart returns.
TEST(ModuleKeyPart, ChecksTheModuleNameAndEscapesItsDots) {
  // Shared tail of the pattern refusal. The empty name has a message of its own, so its row goes
  // without it.
  const std::string bad = " holds a wildcard, whitespace, '=', an empty part between dots or a character a key refuses";
  struct Case {
    std::string name;
    std::string want;
  } cases[] = {
      {"app.web", "ok: app=2eweb"},
      {"a/b_c-d.e.f", "ok: a/b_c-d=2ee=2ef"},
      {"", "delivery: the module name is empty"},
      {"a=b", R"(delivery: the module name "a=b")" + bad},
      {".a", R"(delivery: the module name ".a")" + bad},
      {"a.", R"(delivery: the module name "a.")" + bad},
      {"a..b", R"(delivery: the module name "a..b")" + bad},
      {"a*", R"(delivery: the module name "a*")" + bad},
      {"a b", R"(delivery: the module name "a b")" + bad},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(ModuleKeyPart(c.name)), c.want) << c.name;
}

// The rows follow the order of the checks, so each error shows which step refused the part. Those
// expecting notWritten decode well and fail at the last comparison: a=2e=2eb gives a..b, which has
// an empty part between dots.
TEST(ParseModuleKeyPart, EachModuleNameHasExactlyOneKeyPart) {
  // A name that ModuleKeyPart refuses and a name it spells differently end in this same message.
  const auto notWritten = [](const std::string& part) {
    return "delivery: the module part \"" + part + "\" is not a module name as a key writes it";
  };
  struct Case {
    std::string part;
    std::string want;
  } cases[] = {
      {"app=2eweb", "ok: app.web"},
      {"web", "ok: web"},
      {"a=2eb=2ec", "ok: a.b.c"},
      // The name check comes first and its error stands unchanged.
      {"", "delivery: the module name is empty"},
      {"app.web",
       R"(delivery: the module name "app.web" holds a dot, a wildcard, whitespace or a character a key refuses)"},
      // Then the unescaping, its error unchanged.
      {"app=2Eweb", R"(delivery: "app=2Eweb" holds a malformed escape "=2E")"},
      {"app=", R"(delivery: "app=" ends in an incomplete escape)"},
      // Then the part must be how the name is written.
      {"ap=70p", notWritten("ap=70p")},
      {"=2eweb", notWritten("=2eweb")},
      {"web=2e", notWritten("web=2e")},
      {"a=2e=2eb", notWritten("a=2e=2eb")},
      {"a=3db", notWritten("a=3db")},
      {"a=20b", notWritten("a=20b")},
      {"=ff", notWritten("=ff")},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(ParseModuleKeyPart(c.part)), c.want) << c.part;
}

// Round trip over names with no dot, one dot and several, with the unescaped punctuation, an
// uppercase letter and digits among them.
TEST(ParseModuleKeyPart, ReadsBackWhatModuleKeyPartWrites) {
  for (const char* name : {"a", "app.web", "x/y_z-1.b.c", "Q.9"}) {
    auto part = ModuleKeyPart(name);
    ASSERT_OK(part) << name;
    auto back = ParseModuleKeyPart(*part);
    ASSERT_OK(back) << *part;
    EXPECT_EQ(*back, name);
  }
}

}  // namespace
}  // namespace orvel::delivery

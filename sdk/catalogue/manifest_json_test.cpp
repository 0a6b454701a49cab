// Tests of the JSON forms of offer identities and data backups, and of typed unknown-field refusals.
#include <gtest/gtest.h>

#include "sdk/catalogue/data_backup.h"
#include "sdk/catalogue/offer_identity.h"
#include "sdk/catalogue/unknown_field.h"

namespace orvel::catalogue {
namespace {

// Feeds JSON texts to the OfferIdentity and DataBackup readers and checks the record, the error's
// text and its typed cause, then checks the writers and reads their output back. Several tests
// start from a record that already holds values, so a success must replace them and a refusal must
// leave them alone. The last test calls TypedUnknown directly, the step that turns the JSON
// reader's message into a typed error. The prefixes here end in a colon and a space because that
// is how a wrapped error joins its own words to the cause.
constexpr const char* kOfferWords = "an offer's identity is false or {max, in}: ";
constexpr const char* kBackupWords = R"(a data item's backup is "copy", "none" or {dump, into}: )";

TEST(OfferIdentityJson, Reads) {
  struct Case {
    const char* in;
    OfferIdentity want;
  } cases[] = {
      {"false", {.None = true}},
      {" null ", {.None = true}},
      {R"({"in":"x"})", {.Max = 0, .In = "x"}},
      {R"({"max":3,"in":"names"})", {.Max = 3, .In = "names"}},
      {R"({"MAX":-2,"In":"n"})", {.Max = -2, .In = "n"}},
      {R"({"max":null})", {}},
  };
  for (const auto& c : cases) {
    // These values differ from each wanted one, so a member missing from the input must be reset:
    // {"in":"x"} has to give Max 0, not 99.
    OfferIdentity got{.Max = 99, .In = "before"};
    EXPECT_TRUE(got.UnmarshalJson(c.in).ok()) << c.in;
    EXPECT_EQ(got, c.want) << c.in;
  }
}

// The exact text is compared because this refusal comes before any member is read and so lacks the
// kOfferWords prefix.
TEST(OfferIdentityJson, RefusesTrue) {
  OfferIdentity got{.Max = 4, .In = "kept"};
  Error err = got.UnmarshalJson("true");
  EXPECT_EQ(err.text(), "an offer's identity is false (it keeps no name) or {max, in}; true says nothing");
  EXPECT_EQ(got, (OfferIdentity{.Max = 4, .In = "kept"}));
}

TEST(OfferIdentityJson, RefusesAnUnknownFieldByName) {
  OfferIdentity got{.In = "kept"};
  // The good "in" stands ahead of the unknown key, so a reader that filled the record as it went
  // could leave "x" where "kept" is expected.
  Error err = got.UnmarshalJson(R"({"in": "x", "extra": 1})");
  EXPECT_EQ(err.text(), std::string(kOfferWords) + R"(json: unknown field "extra")");
  const UnknownFieldError* unknown = err.As<UnknownFieldError>();
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->Field, "extra");
  EXPECT_EQ(unknown->text(), R"(json: unknown field "extra")");
  // The reader's own error must stay reachable through both the typed error and the wrapping
  // words.
  EXPECT_TRUE(is(err, unknown->Unwrap()));
  EXPECT_EQ(got, OfferIdentity{.In = "kept"});
}

TEST(OfferIdentityJson, RefusesOtherValuesWithTheReadersWords) {
  // In turn: three values that are no object, two members that are no integer, and an object cut
  // short.
  for (const char* in : {R"("x")", "5", "[]", R"({"max":"three"})", R"({"max":1.5})", "{"}) {
    OfferIdentity got;
    Error err = got.UnmarshalJson(in);
    ASSERT_FALSE(err.ok()) << in;
    EXPECT_TRUE(err.text().starts_with(kOfferWords)) << err.text();
    // A caller tells an unknown key from a malformed value by this cause, so it must be absent
    // here.
    EXPECT_EQ(err.As<UnknownFieldError>(), nullptr) << in;
    EXPECT_EQ(got, OfferIdentity{});
  }
}

TEST(OfferIdentityJson, Writes) {
  EXPECT_EQ((OfferIdentity{.None = true, .Max = 3, .In = "x"}).MarshalJson(), "false");
  EXPECT_EQ((OfferIdentity{.Max = 0, .In = "x"}).MarshalJson(), R"({"in":"x"})");
  EXPECT_EQ((OfferIdentity{.Max = 2, .In = "<a>"}).MarshalJson(), R"({"max":2,"in":"\u003ca\u003e"})");
  EXPECT_EQ(OfferIdentity{}.MarshalJson(), R"({"in":""})");
}

TEST(OfferIdentityJson, RoundTrips) {
  // Each value here survives the trip because None stands alone: None with Max 3 is written as
  // false and would read back with Max 0. Max -1 is kept, as 0 alone is left out.
  for (const OfferIdentity& v : {OfferIdentity{.None = true}, OfferIdentity{.Max = 7, .In = "pool"},
                                 OfferIdentity{.Max = 0, .In = "x"}, OfferIdentity{.Max = -1, .In = ""}}) {
    OfferIdentity back;
    ASSERT_TRUE(back.UnmarshalJson(v.MarshalJson()).ok()) << v.MarshalJson();
    EXPECT_EQ(back, v) << v.MarshalJson();
  }
}

TEST(DataBackupJson, Reads) {
  struct Case {
    const char* in;
    DataBackup want;
  } cases[] = {
      {R"("copy")", {.Copy = true}},
      {R"( "none" )", {.None = true}},
      {R"({"dump": "a", "into": "b"})", {.Dump = "a", .Into = "b"}},
      {R"({"DUMP": "pg_dump x"})", {.Dump = "pg_dump x"}},
      {"{}", {}},
  };
  for (const auto& c : cases) {
    // Copy starts true so that "none" and the object forms must clear it; {} has to yield an
    // all-default record.
    DataBackup got{.Copy = true, .Dump = "before"};
    EXPECT_TRUE(got.UnmarshalJson(c.in).ok()) << c.in;
    EXPECT_EQ(got, c.want) << c.in;
  }
}

// Here null is refused, unlike for an offer's identity, and is reported as an empty text. The
// words themselves are matched by letter case, so "Copy" fails although the key "DUMP" is
// accepted.
TEST(DataBackupJson, RefusesOtherTexts) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {R"("keep")", R"(a data item's backup is "copy", "none" or {dump, into}, not "keep")"},
      {"null", R"(a data item's backup is "copy", "none" or {dump, into}, not "")"},
      {R"("Copy")", R"(a data item's backup is "copy", "none" or {dump, into}, not "Copy")"},
  };
  for (const auto& c : cases) {
    DataBackup got{.None = true};
    EXPECT_EQ(got.UnmarshalJson(c.in).text(), c.want);
    EXPECT_EQ(got, DataBackup{.None = true});
  }
}

TEST(DataBackupJson, RefusesAnUnknownFieldByName) {
  DataBackup got;
  Error err = got.UnmarshalJson(R"({"dump": "a", "other": 1})");
  EXPECT_EQ(err.text(), std::string(kBackupWords) + R"(json: unknown field "other")");
  const UnknownFieldError* unknown = err.As<UnknownFieldError>();
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->Field, "other");
  EXPECT_EQ(got, DataBackup{});
}

TEST(DataBackupJson, RefusesValuesThatAreNeitherTextNorObject) {
  for (const char* in : {"5", "true", "[]", R"({"dump": 1})"}) {
    DataBackup got;
    Error err = got.UnmarshalJson(in);
    ASSERT_FALSE(err.ok()) << in;
    EXPECT_TRUE(err.text().starts_with(kBackupWords)) << err.text();
  }
}

TEST(DataBackupJson, WritesAndRoundTrips) {
  // Copy is tested before None, and None before the dump fields, so a record with several set
  // writes the first that applies.
  EXPECT_EQ((DataBackup{.Copy = true, .None = true}).MarshalJson(), R"("copy")");
  EXPECT_EQ((DataBackup{.None = true, .Dump = "x"}).MarshalJson(), R"("none")");
  EXPECT_EQ(DataBackup{}.MarshalJson(), R"({"dump":"","into":""})");
  EXPECT_EQ((DataBackup{.Dump = "a&b", .Into = "/srv"}).MarshalJson(), R"({"dump":"a\u0026b","into":"/srv"})");
  for (const DataBackup& v :
       {DataBackup{.Copy = true}, DataBackup{.None = true}, DataBackup{.Dump = "d", .Into = "i"}, DataBackup{}}) {
    DataBackup back{.Copy = true};
    ASSERT_TRUE(back.UnmarshalJson(v.MarshalJson()).ok()) << v.MarshalJson();
    EXPECT_EQ(back, v);
  }
  // A record with neither flag set counts as a dump, even with both texts empty.
  EXPECT_TRUE(DataBackup{}.IsDump());
  EXPECT_FALSE(DataBackup{.Copy = true}.IsDump());
}

TEST(TypedUnknown, NamesTheFieldOnlyForTheReadersMessage) {
  EXPECT_TRUE(TypedUnknown(Error()).ok());

  Error other = Error::New("json: cannot read a number into a text");
  EXPECT_EQ(TypedUnknown(other), other);
  // The words after the closing quote keep this from matching, since the pattern is anchored at
  // both ends; the error must come back unchanged.
  Error near = Error::New(R"(json: unknown field "a" here)");
  EXPECT_EQ(TypedUnknown(near), near);

  Error reader = Error::New(R"(json: unknown field "colour")");
  Error typed = TypedUnknown(reader);
  EXPECT_EQ(typed.text(), reader.text());
  EXPECT_TRUE(is(typed, reader));
  ASSERT_NE(typed.As<UnknownFieldError>(), nullptr);
  EXPECT_EQ(typed.As<UnknownFieldError>()->Field, "colour");

  // An empty key is still a key: the pattern's group accepts zero characters, so the typed error
  // carries an empty Field.
  Error empty = TypedUnknown(Error::New(R"(json: unknown field "")"));
  ASSERT_NE(empty.As<UnknownFieldError>(), nullptr);
  EXPECT_EQ(empty.As<UnknownFieldError>()->Field, "");
}

}  // namespace
}  // namespace orvel::catalogue

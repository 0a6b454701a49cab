// The in-memory store the keeper's tests rely on: revisions, conflicts as
// the runtime refuses them, and the hook.
#include "modules/orvel-conditions/keeper/memory_store.h"
#include "sdk/base/testing/ok.h"

#include <gtest/gtest.h>

namespace orvel::conditions {
namespace {

using namespace std::chrono_literals;
using Op = MemoryStore::Op;

TEST(MemoryStore, RevisionsAndCompareAndSet) {
  MemoryStore s;
  // A fresh key is created without naming a revision. The result carries the revision that a later
  // Update or Delete has to name.
  auto r1 = s.Create("c", "k", stdio::JsonText{"1"});
  ASSERT_OK(r1);
  // Create never overwrites: a second one is refused as ErrChanged, and the same error also yields
  // the runtime's refusal with its code.
  auto again = s.Create("c", "k", stdio::JsonText{"2"});
  ASSERT_FALSE(again);
  EXPECT_TRUE(is(again.error(), ErrChanged));
  const auto* refused = again.error().As<stdio::Refused>();
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->code, -32010);

  // An update goes through only on the latest revision. It replaces r1 with r2, so the next write
  // on r1 is refused and the value stays "3".
  auto r2 = s.Update("c", "k", stdio::JsonText{"3"}, *r1);
  ASSERT_OK(r2);
  EXPECT_GT(*r2, *r1);
  auto stale = s.Update("c", "k", stdio::JsonText{"4"}, *r1);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(is(stale.error(), ErrChanged));
  auto got = s.Get("c", "k");
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ((*got)->Value, "3");
  EXPECT_EQ((*got)->Revision, *r2);

  EXPECT_OK(s.Delete("c", "k", std::nullopt));
  // Without a revision a delete is unconditional, and deleting an absent key succeeds too.
  EXPECT_OK(s.Delete("c", "k", std::nullopt));
  got = s.Get("c", "k");
  ASSERT_OK(got);
  EXPECT_FALSE(got->has_value());
  // An update cannot bring a deleted key back, even on the last revision it had.
  EXPECT_TRUE(is(s.Update("c", "k", stdio::JsonText{"5"}, *r2).error(), ErrChanged));
  // A key made again does not take an old revision back.
  auto r3 = s.Create("c", "k", stdio::JsonText{"6"});
  ASSERT_OK(r3);
  EXPECT_GT(*r3, *r2);
}

TEST(MemoryStore, ADeleteOnARevisionTakesOnlyTheLatest) {
  MemoryStore s;
  auto r1 = s.Create("c", "k", stdio::JsonText{"1"});
  ASSERT_OK(r1);
  auto r2 = s.Update("c", "k", stdio::JsonText{"2"}, *r1);
  ASSERT_OK(r2);
  // A fresh store numbers the create 1 and the update 2, so the texts can spell revisions out: *r1
  // gives "not 1", *r2 + 1 gives "not 3". A key without a value gets a text of its own.
  struct Case {
    const char* state;
    const char* key;
    std::uint64_t revision;
    const char* text;
  } refusals[] = {
      {"c", "k", *r1, "the key k of c is at revision 2, not 1"},
      {"c", "k", *r2 + 1, "the key k of c is at revision 2, not 3"},
      {"c", "none", *r2, "the key none of c has no value"},
      {"other", "k", *r2, "the key k of other has no value"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.text);
    Error err = s.Delete(c.state, c.key, c.revision);
    EXPECT_EQ(err.text(), c.text);
    EXPECT_TRUE(is(err, ErrChanged));
    ASSERT_NE(err.As<stdio::Refused>(), nullptr);
    EXPECT_EQ(err.As<stdio::Refused>()->code, -32010);
  }
  EXPECT_EQ(s.Value("c", "k"), "2");
  EXPECT_EQ(s.Writes().size(), 2u);  // nothing was written by the refusals

  EXPECT_OK(s.Delete("c", "k", *r2));
  EXPECT_EQ(s.Value("c", "k"), std::nullopt);
  EXPECT_TRUE(is(s.Delete("c", "k", *r2), ErrChanged));  // once only
  // Only the delete that went through joined the create and the update. The repeated one, refused
  // on the absent key, left no entry.
  ASSERT_EQ(s.Writes().size(), 3u);
  EXPECT_EQ(s.Writes()[2].op, Op::Delete);
}

TEST(MemoryStore, KeysInOrderTTLsAndWrites) {
  MemoryStore s;
  ASSERT_OK(s.Create("c", "b", stdio::JsonText{"1"}));
  ASSERT_OK(s.CreateTTL("c", "a", stdio::JsonText{"2"}, 90s));
  EXPECT_TRUE(is(s.CreateTTL("c", "a", stdio::JsonText{"3"}, 90s), ErrChanged));
  // "b" was created before "a", so this order comes from sorting and not from insertion.
  EXPECT_EQ(*s.Keys("c"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(s.Keys("other")->empty());
  EXPECT_EQ(s.TTL("c", "a"), std::chrono::nanoseconds(90s));
  EXPECT_EQ(s.TTL("c", "b"), std::nullopt);
  auto writes = s.Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].op, Op::CreateTTL);
  EXPECT_EQ(writes[1].value, "2");
}

TEST(MemoryStore, AHookFailsOrWritesFirstButNotForItsOwnCalls) {
  MemoryStore s;
  auto r1 = s.Create("c", "k", stdio::JsonText{"1"});
  int calls = 0;
  // Set after the Create, so calls counts only what follows. The hook runs before the operation:
  // an error it returns stops the operation, and a write it makes lands first. Here that write
  // uses up r1, so the outer update on r1 is refused and "other" stays.
  s.SetHook([&](Op op, std::string_view state, std::string_view key) {
    ++calls;
    if (op == Op::Delete) return Error::New("no");
    if (op == Op::Update) {
      EXPECT_OK(s.Update(state, key, stdio::JsonText{"other"}, *r1));
    }
    return Error();
  });
  EXPECT_EQ(s.Delete("c", "k", std::nullopt).text(), "no");
  EXPECT_TRUE(is(s.Update("c", "k", stdio::JsonText{"mine"}, *r1).error(), ErrChanged));
  EXPECT_EQ(s.Value("c", "k"), "other");
  // One delete and one outer update. The update made inside the hook does not call it again,
  // otherwise it would recurse.
  EXPECT_EQ(calls, 2);
  s.SetHook(nullptr);
  EXPECT_OK(s.Delete("c", "k", std::nullopt));
}

}  // namespace
}  // namespace orvel::conditions

// Damaged input of every decoder and key reader: each damaged text is read
// to an answer (run under AddressSanitizer, nothing reads out of bounds),
// and every refusal is one of the package's sentences.
#include <functional>

#include <gtest/gtest.h>

#include "sdk/base/testing/ok.h"
#include "sdk/delivery/have.h"
#include "sdk/delivery/names.h"
#include "sdk/delivery/placement.h"
#include "sdk/delivery/placement_keys.h"
#include "sdk/delivery/seat_holders.h"
#include "sdk/delivery/want.h"

namespace orvel::delivery {
namespace {

// Feeds systematically broken texts to the record decoders and key readers and judges only how
// they answer. One helper derives the broken texts from a well-formed one and another accepts any
// success but requires a refusal to start with the package's prefix. The first test covers record
// bodies and the placement key store, the second covers keys. The constants here are well-formed
// values spliced into those records.
const std::string kFp1 = "src2:" + std::string(64, 'a');
const std::string kD1 = "sha256:" + std::string(64, '1');

// Every prefix of `text`, and `text` with each byte replaced by each of a
// few bytes that matter to JSON, to UTF-8 and to keys.
std::vector<std::string> damaged(const std::string& text) {
  std::vector<std::string> out;
  // Starts at the empty text and stops one byte short of the whole, so the undamaged text is not
  // among the prefixes.
  for (size_t n = 0; n < text.size(); ++n) out.push_back(text.substr(0, n));
  for (size_t i = 0; i < text.size(); ++i) {
    // A text of length L yields L prefixes and 10 * L replacements: "alpha.node" with its 10 bytes
    // gives 110 texts. A replacement can equal the byte already there, which leaves the text
    // undamaged, so a success has to be an allowed answer.
    for (char c : {'"', '{', ']', '\\', ',', '.', '=', '\xff', '\xc3', '\0'}) {
      std::string t = text;
      t[i] = c;
      out.push_back(t);
    }
  }
  return out;
}

template <class T>
void expectAnswered(const std::string& what, const std::string& text, const Result<T>& r) {
  if (!r) {
    EXPECT_TRUE(r.error().text().starts_with("delivery: ")) << what << ": " << text << " -> " << r.error().text();
  }
}

TEST(BadInput, EveryDecoderAnswersDamagedRecords) {
  // In a raw string the escape stays six separate characters, so prefixes and replacements also
  // cut through the middle of a JSON escape.
  const std::string want = R"({"v":1,"fp":")" + kFp1 + R"(","composed":")" + kD1 + R"(","rule":0,"words":"\u00e9"})";
  const std::string have =
      R"({"v":1,"phase":"waiting-yes","health":"ok","judgement":"recreates","waits":")" + kD1 +
      R"(","user-list":{"revision":1,"at":"2026-01-05T10:00:00Z","handed":{"box":{"v":1}}},"kept":["a"],"sealed-at":{"a":"b"}})";
  const std::string placed =
      R"({"module":"web","ports":{"80":8080},"bindings":{"s":{"node":"b","module":"m"}},"values":{"a":[1.5,{"b":null}]}})";
  const std::string node =
      R"({"v":1,"node":"alpha","decided":{"tunnel":{"interface":"wg","peers":[{"public-key":"k"}]}},"modules":[{"module":"web","digest":"0011"}],"holds":[{"claim":"c","module":"web"}]})";
  const std::string module = R"({"v":1,"node":"alpha","placed":)" + placed + R"(,"previous":)" + placed + "}";
  const std::string whole = R"({"v":1,"node":"alpha","modules":[)" + placed +
                            R"(],"pins":{"p":{"node":"b","module":"m"}},"holds":[{"claim":"c","module":"web"}]})";
  const std::string holders = R"({"v":1,"seat":"s","holders":[{"module":"a","node":"b"}]})";

  // These records must decode whole first; otherwise the damaged copies might all be refused early
  // for an unrelated reason and exercise little of the decoder.
  ASSERT_OK(DecodeWant(want));
  ASSERT_OK(DecodeHave(have));
  ASSERT_OK(DecodePlacementNode(node));
  ASSERT_OK(DecodePlacementModule(module));
  ASSERT_OK(DecodePlacement(whole));

  for (const auto& t : damaged(want)) expectAnswered("want", t, DecodeWant(t));
  for (const auto& t : damaged(have)) expectAnswered("have", t, DecodeHave(t));
  for (const auto& t : damaged(node)) expectAnswered("node key", t, DecodePlacementNode(t));
  for (const auto& t : damaged(module)) expectAnswered("module key", t, DecodePlacementModule(t));
  for (const auto& t : damaged(whole)) expectAnswered("placement", t, DecodePlacement(t));
  for (const auto& t : damaged(holders)) expectAnswered("holders", t, HoldersOf({{"s", t}}, "s", "alpha"));

  // One store takes all the damaged texts in turn under the same key, so each Put meets whatever
  // the earlier ones left. The answer must name the node even when the value is refused.
  PlacementKeys keys;
  for (const auto& t : damaged(node)) {
    auto answer = keys.Put("alpha.node", t, 1, false);
    EXPECT_EQ(answer.node, "alpha");
    if (answer.err) {
      EXPECT_TRUE(answer.err.text().starts_with("delivery: ")) << answer.err.text();
    }
  }
}

TEST(BadInput, EveryKeyReaderAnswersDamagedKeys) {
  // Every reader gets all three key forms, including forms meant for another reader.
  for (const std::string key : {"want.alpha.app=2eweb", "placement.alpha", "alpha.node"}) {
    for (const auto& t : damaged(key)) {
      expectAnswered("have key", t, ParseHaveKey(t));
      expectAnswered("want key", t, ParseWantKey(t));
      expectAnswered("placement key", t, ParsePlacementKey(t));
      expectAnswered("unescape", t, UnescapeName(t));
      expectAnswered("seat holders key", t, SeatHoldersKey(t, t));
    }
  }
}

}  // namespace
}  // namespace orvel::delivery

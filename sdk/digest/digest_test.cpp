// Known digests: FIPS 180-2's SHA-256 examples and RFC 4231's HMAC cases.
#include "sdk/digest/digest.h"

#include <string>

#include <gtest/gtest.h>

namespace orvel::digest {
namespace {

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(LowerHex(Sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(LowerHex(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Two blocks: the padding crosses into a second one.
  EXPECT_EQ(LowerHex(Sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

struct MacCase {
  std::string key;
  std::string text;
  std::string hex;
};

// RFC 4231 test cases 1, 2 and 6 (a key longer than a block is hashed
// first), and the empty key.
TEST(HmacSha256Test, Rfc4231Vectors) {
  const MacCase cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LowerHex(HmacSha256(BytesOf(c.key), c.text)), c.hex) << "key of " << c.key.size() << " bytes";
  }
}

TEST(LowerHexTest, CutsToTheDigitsAsked) {
  const Digest d = Sha256("abc");
  EXPECT_EQ(LowerHex(d, 16), "ba7816bf8f01cfea");
  EXPECT_EQ(LowerHex(d, 3), "ba7");
  EXPECT_EQ(LowerHex(d, 100).size(), 64u);
}

}  // namespace
}  // namespace orvel::digest

/*
 * Checks the text signature against known answers, and that each injected fault comes back as a
 * status in the result.
 */
#include "platform/crypto/HmacSha256.h"

#include "platform/crypto/CryptoTestControl.h"

#include <gtest/gtest.h>

namespace murmurquill::platform::crypto {
namespace {

// The published test vectors of RFC 4231.
TEST(HmacSha256, PublishedVectors) {
  struct Case {
    std::string_view name;
    std::string key;
    std::string message;
    std::string_view hex;
  };
  // The 131-byte key exceeds SHA-256's 64-byte block, so HMAC hashes it first; the 20-byte and
  // 4-byte keys are padded instead.
  const Case cases[] = {
      {"case 1", std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"case 2", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"key longer than a block", std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hex = hmacSha256Hex(c.key, c.message);
    ASSERT_TRUE(hex);
    EXPECT_EQ(hex.value(), c.hex);
  }
  EXPECT_TRUE(hmacSha256Hex("", "body")) << "an empty key still signs";
}

TEST(HmacSha256, FailuresAreResults) {
  {
    ScopedCryptoFault fault(CryptoFault::unavailable);
    // No check for failure is needed first: error() throws if the call succeeded, which fails the
    // test.
    EXPECT_EQ(hmacSha256Hex("k", "m").error().status, CryptoStatus::unavailable);
  }
  // The inner scope has closed, so this fault takes over from none and lasts until the test ends.
  ScopedCryptoFault fault(CryptoFault::failed);
  EXPECT_EQ(hmacSha256("k", "m").error().status, CryptoStatus::failed);
}

}  // namespace
}  // namespace murmurquill::platform::crypto

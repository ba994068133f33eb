/*
 * Pins down the Base64 text produced for known bytes and the exact inputs that the two strict
 * decoders accept or refuse.
 */
#include "platform/crypto/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace murmurquill::platform::crypto {
namespace {

TEST(Base64Test, EncodesWithPaddingAndNoLineBreaksAndDecodesBack) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The lengths cover two, one and no padding characters. The last case reaches both special
  // characters: fb ff splits into 62, 63 and 60, which is "+/8".
  const Case cases[] = {{"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="}};
  for (const auto& c : cases) {
    EXPECT_EQ(encodeBase64(std::string_view(c.bytes)), c.text);
    auto decoded = decodeBase64(c.text);
    ASSERT_TRUE(decoded) << c.text;
    EXPECT_EQ(decoded.value().view(), c.bytes);
  }
  // 100 bytes become 136 characters, longer than the usual 64 or 76 of a wrapped line.
  const std::string long_(100, 'x');
  EXPECT_EQ(encodeBase64(std::string_view(long_)).find('\n'), std::string::npos);
}

TEST(Base64Test, StrictDecodingRefusesAnythingButCanonicalPaddedText) {
  for (const char* text :
       {"", "Zg", "Zg=", "Zg===", "Z===", "Zg==Zg==", "Zm9v\n", " Zm9v", "Zm-v", "Zm_v", "Zm9v=", "=Zm9"}) {
    auto decoded = decodeBase64(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error().status, CryptoStatus::invalidArgument) << text;
  }
  EXPECT_TRUE(decodeBase64(std::string(kMaxBase64DecodeCharacters, 'A')));
  // Four more characters keep the length a multiple of 4, so the cap alone can refuse it.
  EXPECT_FALSE(decodeBase64(std::string(kMaxBase64DecodeCharacters + 4, 'A')));
}

TEST(Base64Test, UrlDecodingFollowsTheTokenSegmentRules) {
  EXPECT_EQ(encodeBase64Url(std::string_view("\xfb\xff", 2)), "-_8");
  EXPECT_EQ(decodeBase64Url("-_8").value().view(), std::string_view("\xfb\xff", 2));
  EXPECT_EQ(decodeBase64Url("eyJhIjoxfQ").value().view(), "{\"a\":1}");
  // Empty, remainder 1, padding, the standard-only characters, whitespace, leftover bits.
  for (const char* text : {"", "abcde", "Zg==", "Zm9v+", "+/8", "Zm 9", "Zh", "Zm9"}) {
    EXPECT_FALSE(decodeBase64Url(text)) << text;
  }
  // Same lengths as the last two refused texts, but with zero leftover bits: 8 stands for 60 and g
  // for 32.
  EXPECT_TRUE(decodeBase64Url("Zm8"));
  EXPECT_TRUE(decodeBase64Url("Zg"));
}

}  // namespace
}  // namespace murmurquill::platform::crypto

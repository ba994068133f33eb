#include "Services/Foundation/Text/Identifiers.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace murmurquill {
namespace {

TEST(FormatUuid, WritesBytesInStoredOrderWithGroupDashes) {
  struct Case {
    std::string_view name;
    UuidBytes bytes;
    std::string_view expected;
  };
  const Case cases[] = {
      {"counting bytes",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       "00010203-0405-0607-0809-0a0b0c0d0e0f"},
      {"nil", {}, "00000000-0000-0000-0000-000000000000"},
      {"high nibbles are lowercase",
       {0xFF, 0xAB, 0xCD, 0xEF, 0xA0, 0x0B, 0x40, 0x00, 0x80, 0x01, 0xDE, 0xAD, 0xBE, 0xEF, 0x10, 0x9F},
       "ffabcdef-a00b-4000-8001-deadbeef109f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatUuid(c.bytes), c.expected);
    EXPECT_EQ(formatUuid(SessionId{c.bytes}), c.expected);
  }
}

TEST(SessionId, OnlyAllZeroBytesAreNil) {
  EXPECT_TRUE(SessionId{}.isNil());
  SessionId lastByte;
  lastByte.bytes[15] = 1;
  EXPECT_FALSE(lastByte.isNil());
  SessionId firstByte;
  firstByte.bytes[0] = 0x80;
  EXPECT_FALSE(firstByte.isNil());
}

TEST(RandomUuid, CarriesVersionFourAndTheVariantAndDiffers) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const SessionId id = randomUuid();
    EXPECT_FALSE(id.isNil());
    EXPECT_EQ(id.bytes[6] & 0xF0, 0x40);
    EXPECT_EQ(id.bytes[8] & 0xC0, 0x80);
    const std::string text = formatUuid(id);
    EXPECT_EQ(text[14], '4');
    seen.insert(text);
  }
  // Sixty-four draws of 122 random bits never collide in practice; a repeat means the bytes are
  // not drawn per call.
  EXPECT_EQ(seen.size(), 64u);
}

// Under the override every run gives the same well-formed identifiers, counted from each override's
// start; when it ends, the one it replaced goes on counting, and without one they are random again.
TEST(RandomUuid, SequentialWhileOverriddenAndRandomAfter) {
  const auto draw = [] { return formatUuid(randomUuid()); };
  {
    ScopedSequentialUuids outer;
    EXPECT_EQ(draw(), "00000000-0000-4000-8000-000000000001");
    {
      ScopedSequentialUuids inner;
      EXPECT_EQ(draw(), "00000000-0000-4000-8000-000000000001");
      EXPECT_EQ(draw(), "00000000-0000-4000-8000-000000000002");
    }
    EXPECT_EQ(draw(), "00000000-0000-4000-8000-000000000002");
  }
  EXPECT_NE(draw(), draw());
  EXPECT_NE(draw().substr(0, 8), "00000000");  // 2^-32 to fail by chance
}

}  // namespace
}  // namespace murmurquill

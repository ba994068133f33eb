/*
 * Checks that secureZero clears exactly the requested bytes and tolerates a null pointer or zero
 * size.
 */
#include "platform/crypto/SecureZero.h"

#include <gtest/gtest.h>

#include <array>

namespace murmurquill::platform::crypto {
namespace {

TEST(SecureZero, ZeroesExactlyTheGivenRange) {
  std::array<unsigned char, 8> buffer{1, 2, 3, 4, 5, 6, 7, 8};
  // Clears indexes 2 to 5; the values 2 and 7 beside them must survive.
  secureZero(buffer.data() + 2, 4);
  EXPECT_EQ(buffer, (std::array<unsigned char, 8>{1, 2, 0, 0, 0, 0, 7, 8}));
}

TEST(SecureZero, NullOrEmptyRangeIsHarmless) {
  secureZero(nullptr, 16);
  unsigned char byte = 9;
  secureZero(&byte, 0);
  EXPECT_EQ(byte, 9);
}

}  // namespace
}  // namespace murmurquill::platform::crypto

/*
 * Checks that real draws succeed and differ, and that injected faults surface as their own status
 * only while their scope lives.
 */
#include "platform/crypto/Random.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/crypto/CryptoTestControl.h"

namespace murmurquill::platform::crypto {
namespace {

TEST(RandomTest, TwoDrawsOfThirtyTwoBytesDiffer) {
  std::array<std::uint8_t, 32> a{}, b{};
  ASSERT_TRUE(fillRandom(a).ok());
  ASSERT_TRUE(fillRandom(b).ok());
  // Equal draws would occur by chance once in 2^256 runs, so equality means the buffers were not
  // filled randomly.
  EXPECT_NE(a, b);
}

TEST(RandomTest, InjectedFaultsAreReportedAsTheirStatus) {
  std::array<std::uint8_t, 32> a{};
  {
    ScopedCryptoFault fault(CryptoFault::failed);
    auto r = fillRandom(a);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().status, CryptoStatus::failed);
  }
  {
    ScopedCryptoFault fault(CryptoFault::unavailable);
    EXPECT_EQ(fillRandom(a).error().status, CryptoStatus::unavailable);
  }
  EXPECT_TRUE(fillRandom(a).ok());
}

}  // namespace
}  // namespace murmurquill::platform::crypto

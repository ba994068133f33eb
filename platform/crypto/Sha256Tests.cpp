/*
 * Checks one-shot and incremental SHA-256 against known digests and each other, then the ways
 * hashing can refuse. Faults are injected with ScopedCryptoFault, which acts until its scope ends,
 * so a test can look at the same hasher during and after a fault. Misuse, such as updating after
 * finish or using a moved-from hasher, must come back as a failed result.
 */
#include "platform/crypto/Sha256.h"

#include "platform/crypto/CryptoTestControl.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace murmurquill::platform::crypto {
namespace {

std::string hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const auto byte : digest) {
    // The high half comes first: 0xBA gives "b", then "a".
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

struct VectorCase {
  std::string_view name;
  // An owning string, so a case can build a million characters or hold zero bytes.
  std::string input;
  std::string_view digest;
};

// FIPS 180-4 / NIST example vectors.
const VectorCase kVectors[] = {
    {"empty input", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"two block message", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"one million a", std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"embedded nul bytes count", std::string("\0\0\0", 3),
     "709e80c88487a2411e1ee4dfb9f22a861492d20c4765150c0c794abd70f8147c"},
};

TEST(Sha256, OneShotMatchesKnownVectors) {
  for (const auto& c : kVectors) {
    SCOPED_TRACE(c.name);
    const auto digest = sha256(c.input);
    ASSERT_TRUE(digest.ok()) << digest.error().reason;
    EXPECT_EQ(hex(digest.value()), c.digest);
  }
}

TEST(Sha256, PiecewiseEqualsOneShotAtEveryBlockEdge) {
  const std::string input = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const std::string expected = "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
  // The input has 56 bytes, which gives 57 splits from 0 + 56 to 56 + 0, so either piece may be
  // empty. Its padding no longer fits the first 64-byte block, so a second one is hashed.
  for (std::size_t split = 0; split <= input.size(); ++split) {
    SCOPED_TRACE(split);
    auto hasher = Sha256::create();
    ASSERT_TRUE(hasher.ok());
    ASSERT_TRUE(hasher.value().update(std::string_view(input).substr(0, split)).ok());
    ASSERT_TRUE(hasher.value().update(std::string_view(input).substr(split)).ok());
    const auto digest = hasher.value().finish();
    ASSERT_TRUE(digest.ok());
    EXPECT_EQ(hex(digest.value()), expected);
  }
}

TEST(Sha256, FinishedDigestRefusesFurtherUse) {
  auto hasher = Sha256::create();
  ASSERT_TRUE(hasher.ok());
  // Finishing without an update is allowed and hashes the empty input.
  ASSERT_TRUE(hasher.value().finish().ok());
  EXPECT_EQ(hasher.value().update("more").error().status, CryptoStatus::failed);
  EXPECT_EQ(hasher.value().finish().error().status, CryptoStatus::failed);
}

TEST(Sha256, MovedFromDigestRefusesUseInsteadOfCrashing) {
  auto hasher = Sha256::create();
  ASSERT_TRUE(hasher.ok());
  // Only the hasher inside the result is moved out: the result itself still reports ok, but its
  // hasher now has a null impl_.
  Sha256 moved = std::move(hasher).value();
  EXPECT_TRUE(moved.update("abc").ok());
  ASSERT_TRUE(hasher.ok());
  EXPECT_EQ(hasher.value().update("abc").error().status, CryptoStatus::failed);  // NOLINT: moved-from on purpose
  EXPECT_FALSE(hasher.value().finish().ok());
}

TEST(Sha256, UnavailableProviderIsReportedNotThrown) {
  ScopedCryptoFault fault(CryptoFault::unavailable);
  const auto digest = sha256("abc");
  ASSERT_FALSE(digest.ok());
  EXPECT_EQ(digest.error().status, CryptoStatus::unavailable);
  const auto hasher = Sha256::create();
  ASSERT_FALSE(hasher.ok());
  EXPECT_EQ(hasher.error().status, CryptoStatus::unavailable);
}

TEST(Sha256, FailedHashIsReportedAndSticky) {
  const auto before = sha256("abc");
  ASSERT_TRUE(before.ok());
  // Created before the fault begins, so one hasher lives through it and is tried again afterwards.
  auto hasher = Sha256::create();
  ASSERT_TRUE(hasher.ok());
  {
    ScopedCryptoFault fault(CryptoFault::failed);
    const auto digest = sha256("abc");
    ASSERT_FALSE(digest.ok());
    EXPECT_EQ(digest.error().status, CryptoStatus::failed);
    // This refusal sets the hasher's failed flag, which outlasts the fault.
    EXPECT_EQ(hasher.value().update("abc").error().status, CryptoStatus::failed);
  }
  // The fault has ended, but a digest that lost input must not produce a value.
  EXPECT_FALSE(hasher.value().finish().ok());
  // One-shot hashing keeps no state between calls, so it works again at once.
  EXPECT_TRUE(sha256("abc").ok());
}

TEST(Sha256, ReadingTheValueOfAFailureIsALogicError) {
  ScopedCryptoFault fault(CryptoFault::unavailable);
  const auto digest = sha256("abc");
  EXPECT_THROW((void)digest.value(), std::logic_error);
}

}  // namespace
}  // namespace murmurquill::platform::crypto

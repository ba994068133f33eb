/*
 * Checks sealing and opening against published vectors, then against inputs damaged in one place,
 * wrong buffer sizes and an injected fault. The vectors are kept as hex text and turned into bytes
 * by a helper; the damage test starts from the last of them, so that its undamaged input is known
 * to open.
 */
#include "platform/crypto/AesGcm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypto/CryptoTestControl.h"

namespace murmurquill::platform::crypto {
namespace {

// Takes two digits at a time, so "0aff" gives 10 and 255. An odd last digit is ignored, and
// std::stoi throws on a pair that does not start with a hex digit.
std::vector<std::uint8_t> gcmBytesOfHex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// All fields but `name` are hex text; `name` labels the failing case in the test output.
struct GcmVector {
  const char* name;
  const char* key;
  const char* nonce;
  const char* plaintext;
  const char* ciphertext;
  const char* tag;
};

// The published AES-256 GCM test cases without additional data (McGrew and Viega, cases 13 to 15).
const GcmVector kGcmVectors[] = {
    {"empty", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {"one block of zeros", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {"four blocks", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de65"
     "7ba637b391aafd255",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0"
     "abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
};

// The vector with empty plaintext also covers the path on which neither direction makes an update
// call.
TEST(AesGcmTest, SealsAndOpensThePublishedVectors) {
  for (const auto& v : kGcmVectors) {
    SCOPED_TRACE(v.name);
    const auto key = gcmBytesOfHex(v.key), nonce = gcmBytesOfHex(v.nonce), plain = gcmBytesOfHex(v.plaintext);
    // Both outputs are sized beforehand, because sealing refuses a ciphertext or tag buffer of
    // another size.
    std::vector<std::uint8_t> cipher(plain.size()), tag(kAesGcmTagSize);
    ASSERT_TRUE(aesGcmSeal(key, nonce, plain, cipher, tag));
    EXPECT_EQ(cipher, gcmBytesOfHex(v.ciphertext));
    EXPECT_EQ(tag, gcmBytesOfHex(v.tag));
    std::vector<std::uint8_t> opened(cipher.size());
    ASSERT_TRUE(aesGcmOpen(key, nonce, cipher, tag, opened));
    EXPECT_EQ(opened, plain);
  }
}

TEST(AesGcmTest, AnyChangedByteFailsTheOpeningAndLeavesNoPlaintext) {
  // The four-block vector, so the changed ciphertext byte lies in the last of several blocks.
  const auto& v = kGcmVectors[2];
  const auto key = gcmBytesOfHex(v.key), nonce = gcmBytesOfHex(v.nonce), cipher = gcmBytesOfHex(v.ciphertext),
             tag = gcmBytesOfHex(v.tag);
  struct Change {
    const char* name;
    int which;  // 0 key, 1 nonce, 2 ciphertext, 3 tag
  };
  for (const Change change : {Change{"key", 0}, Change{"nonce", 1}, Change{"ciphertext", 2}, Change{"tag", 3}}) {
    SCOPED_TRACE(change.name);
    // Fresh copies in each round keep the change to a single input.
    auto k = key, n = nonce, c = cipher, t = tag;
    std::vector<std::uint8_t>* target = change.which == 0 ? &k : change.which == 1 ? &n : change.which == 2 ? &c : &t;
    // Flips the lowest bit of the last byte; the tag's final 6c becomes 6d, for instance.
    target->back() ^= 0x01;
    // The filler is not zero, so the zeros expected afterwards prove that the buffer was cleared
    // rather than left alone.
    std::vector<std::uint8_t> opened(c.size(), 0xAA);
    const auto result = aesGcmOpen(k, n, c, t, opened);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().status, CryptoStatus::failed);
    EXPECT_EQ(opened, std::vector<std::uint8_t>(c.size(), 0));
  }
}

// Each size check gets one wrong buffer while the others are right: a 16-byte key, an 8-byte
// nonce, 3 bytes of output for 4 of input, a 12-byte tag.
TEST(AesGcmTest, WrongSizesAndInjectedFaultsAreRefused) {
  std::vector<std::uint8_t> key(32), nonce(12), tag(16), in(4), out(4), shortOut(3);
  EXPECT_EQ(aesGcmSeal(std::span(key).first(16), nonce, in, out, tag).error().status, CryptoStatus::invalidArgument);
  EXPECT_EQ(aesGcmSeal(key, std::span(nonce).first(8), in, out, tag).error().status, CryptoStatus::invalidArgument);
  EXPECT_EQ(aesGcmSeal(key, nonce, in, shortOut, tag).error().status, CryptoStatus::invalidArgument);
  EXPECT_EQ(aesGcmOpen(key, nonce, in, std::span(tag).first(12), out).error().status, CryptoStatus::invalidArgument);
  // Created after the size checks, since a fault is reported ahead of a wrong size and would hide
  // them. The call below has correct sizes, so its failure can come only from the fault.
  ScopedCryptoFault fault(CryptoFault::failed);
  EXPECT_EQ(aesGcmSeal(key, nonce, in, out, tag).error().status, CryptoStatus::failed);
}

}  // namespace
}  // namespace murmurquill::platform::crypto

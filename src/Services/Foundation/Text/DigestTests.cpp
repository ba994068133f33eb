/*
 * Checks the hex digest against known values and the error texts against injected platform faults.
 */
#include "Services/Foundation/Text/Digest.h"

#include "platform/crypto/CryptoTestControl.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace murmurquill {
namespace {

TEST(Sha256Hex, MatchesKnownDigestsInLowercaseHex) {
  struct Case {
    std::string_view name;
    std::string_view input;
    std::string_view expected;
  };
  // The NUL row passes its length explicitly; built from the pointer alone, the view would end at
  // the first NUL and repeat the empty input.
  constexpr Case cases[] = {
      {"empty input", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"nul bytes are part of the input", std::string_view("\0\0\0", 3),
       "709e80c88487a2411e1ee4dfb9f22a861492d20c4765150c0c794abd70f8147c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sha256Hex(c.input), c.expected);
  }
}

TEST(Sha256Hex, PlatformFailuresBecomeTheirFixedTexts) {
  struct Case {
    std::string_view name;
    platform::crypto::CryptoFault fault;
    std::string_view message;
  };
  constexpr Case cases[] = {
      {"provider cannot be opened", platform::crypto::CryptoFault::unavailable, "SHA-256 unavailable"},
      {"hash call fails", platform::crypto::CryptoFault::failed, "SHA-256 failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault lasts for one round of the loop, so the next case starts without it.
    platform::crypto::ScopedCryptoFault fault(c.fault);
    try {
      (void)sha256Hex("abc");
      // Without this line a call that returns normally would pass unnoticed. An exception of
      // another type is not caught here and fails the test by itself.
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string_view(error.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace murmurquill

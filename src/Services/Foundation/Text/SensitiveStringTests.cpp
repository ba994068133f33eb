/*
 * Checks that a secret ends up in one place after construction, moving and wiping. The wiping
 * tests take a raw pointer before the operation and read the same memory afterwards, which is the
 * way to see zeros that the public view no longer shows. They therefore depend on the buffer
 * staying allocated until the test ends.
 */
#include "Services/Foundation/Text/SensitiveString.h"

#include <gtest/gtest.h>

#include <string>

namespace murmurquill {
namespace {

TEST(SensitiveString, TakingFromAStringWipesTheCallersCopy) {
  std::string secret = "token-value-long-enough-to-live-on-the-heap";
  const std::string expected = secret;
  const char* callerBuffer = secret.data();
  const std::size_t callerSize = secret.size();
  SensitiveString held(std::move(secret));
  EXPECT_EQ(held.view(), expected);
  EXPECT_TRUE(secret.empty());  // NOLINT: the moved-from string is checked on purpose
  // The caller's buffer is still owned by `secret`, so reading it is defined.
  for (std::size_t i = 0; i < callerSize; ++i) EXPECT_EQ(callerBuffer[i], '\0') << i;
}

// A short string usually sits inside the std::string object itself, where a plain string move
// would copy characters and need not erase them.
TEST(SensitiveString, ShortSecretIsWipedFromTheCallersInlineBuffer) {
  std::string secret = "123456";
  const char* callerBuffer = secret.data();
  SensitiveString held(std::move(secret));
  EXPECT_EQ(held.view(), "123456");
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(callerBuffer[i], '\0') << i;
}

TEST(SensitiveString, WipeZeroesInPlaceAndEmpties) {
  // The explicit string_view is needed: a bare literal converts equally well to std::string and
  // std::string_view, so the constructor call would be ambiguous.
  SensitiveString held(std::string_view("password"));
  const char* buffer = held.data();
  held.wipe();
  EXPECT_TRUE(held.empty());
  EXPECT_EQ(held.view(), "");
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(buffer[i], '\0') << i;  // buffer kept until release
}

TEST(SensitiveString, MoveLeavesNoSecretBehind) {
  SensitiveString source(std::string_view("code-42"));
  SensitiveString target(std::move(source));
  EXPECT_EQ(target.view(), "code-42");
  EXPECT_TRUE(source.empty());  // NOLINT: moved-from state is part of the contract
  EXPECT_EQ(source.data(), std::string_view(""));

  // The target already owns a buffer, so this takes the path that releases an old secret before
  // adopting the new one.
  SensitiveString other(std::string_view("old"));
  other = std::move(target);
  EXPECT_EQ(other.view(), "code-42");
  EXPECT_TRUE(target.empty());  // NOLINT
}

TEST(SensitiveString, EmptyIsUsable) {
  SensitiveString empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_STREQ(empty.data(), "");
  empty.wipe();
  SensitiveString fromEmpty(std::string{});
  EXPECT_TRUE(fromEmpty.empty());
  SensitiveString fromNullView{std::string_view{}};
  EXPECT_TRUE(fromNullView.empty());
  EXPECT_STREQ(fromNullView.data(), "");
}

}  // namespace
}  // namespace murmurquill

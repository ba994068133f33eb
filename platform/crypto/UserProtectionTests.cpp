/*
 * Checks per-user protection when its key lives in a file: round trip, file modes, and each way a
 * blob can be turned down. Each test points a ScopedUserKeyFolder at a fresh temporary folder, so
 * no key carries over between tests, and the first protection makes the key there.
 */
#include "platform/crypto/UserProtection.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/fs/FsTestSupport.h"

namespace murmurquill::platform::crypto {
namespace {

namespace fs = std::filesystem;

// Views the text without copying it, so the text must outlive the call; the string literals used
// here do.
std::span<const std::uint8_t> protectionBytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(UserProtectionTest, ABlobOpensForTheUserAndTheKeyFileIsPrivate) {
  testing::TempFolder temp;
  ScopedUserKeyFolder folder(temp / "keys");
  auto blob = protectForUser(protectionBytesOf("thirty-two bytes of master key!!"));
  ASSERT_TRUE(blob);
  EXPECT_EQ(std::string(blob.value().begin(), blob.value().end()).find("master key"), std::string::npos);
  auto again = protectForUser(protectionBytesOf("thirty-two bytes of master key!!"));
  ASSERT_TRUE(again);
  EXPECT_NE(blob.value(), again.value());  // fresh nonce each time
  auto opened = unprotectForUser(blob.value());
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened.value().view(), "thirty-two bytes of master key!!");

  struct stat info {};
  ASSERT_EQ(::stat((temp / "keys" / "user.key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((temp / "keys").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(UserProtectionTest, ALostKeyAnotherKeyOrAChangedBlobIsNotForThisUser) {
  testing::TempFolder temp;
  std::vector<std::uint8_t> blob;
  {
    ScopedUserKeyFolder folder(temp / "first");
    blob = protectForUser(protectionBytesOf("secret")).value();
  }
  {
    ScopedUserKeyFolder folder(temp / "second");  // another key (another user's profile)
    // Gives this folder a key of its own, so the failure below comes from a different key, not an
    // absent one.
    ASSERT_TRUE(protectForUser(protectionBytesOf("x")));
    auto opened = unprotectForUser(blob);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().reason, "not for this user");
  }
  ScopedUserKeyFolder folder(temp / "first");
  auto changed = blob;
  // The blob's last byte belongs to the GCM tag, so one flipped bit there must fail authentication
  // although the right key is present.
  changed[changed.size() - 1] ^= 1;
  EXPECT_EQ(unprotectForUser(changed).error().reason, "not for this user");
  {
    ScopedForeignUserBlobs foreign;
    EXPECT_EQ(unprotectForUser(blob).error().reason, "not for this user");
  }
  // Shows the blob and its key are still good, so the failure after the removal can only come from
  // the lost file.
  EXPECT_TRUE(unprotectForUser(blob));
  fs::remove(temp / "first" / "user.key");
  EXPECT_EQ(unprotectForUser(blob).error().reason, "not for this user");
}

TEST(UserProtectionTest, AKeyFileOthersMayReadIsRefused) {
  testing::TempFolder temp;
  ScopedUserKeyFolder folder(temp / "keys");
  auto blob = protectForUser(protectionBytesOf("secret")).value();
  // Turns 0600 into 0640; one extra read bit is enough for refusal.
  fs::permissions(temp / "keys" / "user.key", fs::perms::group_read, fs::perm_options::add);
  auto opened = unprotectForUser(blob);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().status, CryptoStatus::unavailable);
  EXPECT_FALSE(protectForUser(protectionBytesOf("secret")));
  // Two bytes cannot hold even the four-byte mark. The key file is still refused here, so this
  // status also shows that the blob's shape is judged before the key.
  EXPECT_EQ(unprotectForUser(protectionBytesOf("MQ")).error().status, CryptoStatus::invalidArgument);
}

}  // namespace
}  // namespace murmurquill::platform::crypto

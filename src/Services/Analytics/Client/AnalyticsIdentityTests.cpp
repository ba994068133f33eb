/*
 * Checks loading, creating and refusing the two analytics ids against a registry hive kept in a
 * temporary directory. The fixture gives each test an empty hive and its own mutex names, and the
 * load() and resolve() helpers pass both to the functions under test. The tests seed values or
 * hold a mutex, call a helper, and then read the hive directly to see what was kept, replaced or
 * left uncreated.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "Services/Analytics/Client/AnalyticsIdentity.h"
#include "platform/registry/Registry.h"
#include "platform/sync/NamedMutex.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

constexpr std::string_view kKey = "Software\\MurmurQuill";
constexpr std::string_view kDeviceKey = "Software\\MurmurQuill\\Attribution\\AppsFlyer\\murmurquill-windows";

class AnalyticsIdentityTest : public ::testing::Test {
 protected:
  AnalyticsIdentityTest()
      : root_(fs::temp_directory_path() /
              ("mq-identity-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()))),
        hive_(root_) {}
  ~AnalyticsIdentityTest() override { fs::remove_all(root_); }
  std::string stored(std::string_view key, std::string_view name) {
    std::string text;
    return hive_.getString(key, name, text) == platform::win32::success ? text : std::string("<none>");
  }

  std::string load() { return loadAnalyticsDistinctId(hive_, identityMutex_); }
  platform::Result<std::string, InstallationIdMissing> resolve(std::string_view space) {
    return resolveInstallationId(hive_, space, installationMutex_);
  }

  // `root_` must be declared before `hive_`: members are initialised in declaration order, and the
  // hive is built from this path.
  fs::path root_;
  reg::RegistryHive hive_;
  // Unique per process: test programs run side by side must not hold each other's mutex.
  std::string identityMutex_ = "Local\\MurmurQuill.AnalyticsIdentity.test" + std::to_string(::getpid());
  std::string installationMutex_ = "Local\\MurmurQuill.InstallationIdentity.test" + std::to_string(::getpid());
};

TEST_F(AnalyticsIdentityTest, MissingDistinctIdIsCreatedStoredAndReused) {
  const auto first = load();
  EXPECT_TRUE(first.starts_with("anon_"));
  // 41 is the five characters of "anon_" plus 36 more.
  EXPECT_EQ(first.size(), 41u);
  EXPECT_EQ(stored(kKey, "AnalyticsDistinctId"), first);
  EXPECT_EQ(load(), first) << "the next run keeps the same id";
}

TEST_F(AnalyticsIdentityTest, UnusableStoredIdsAreReplaced) {
  struct Case {
    std::string_view name;
    std::string value;
  };
  // Each value breaks one rule: the prefix, the ASCII alphabet, the length (5 + 196 = 201, one
  // over the limit) or the ban on blanks.
  const Case cases[] = {{"wrong prefix", "user_123"},
                        {"non-ascii", "anon_caf\xc3\xa9"},
                        {"201 characters", "anon_" + std::string(196, 'a')},
                        {"blank inside", "anon_a b"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(hive_.setString(kKey, "AnalyticsDistinctId", c.value), platform::win32::success);
    const auto id = load();
    EXPECT_NE(id, c.value);
    EXPECT_TRUE(id.starts_with("anon_"));
    // Shows that the replacement was also written back, so the following run would not meet the
    // bad value again.
    EXPECT_EQ(stored(kKey, "AnalyticsDistinctId"), id);
  }
}

TEST_F(AnalyticsIdentityTest, LongValidIdsAreKeptAndShared) {
  // The launcher and the installers read the same value: replacing a valid long id would give the
  // user two identities.
  for (const std::size_t length : {95u, 96u, 150u, 200u}) {
    SCOPED_TRACE(length);
    const std::string id = "anon_" + std::string(length - 5, 'a');
    ASSERT_EQ(hive_.setString(kKey, "AnalyticsDistinctId", id), platform::win32::success);
    EXPECT_EQ(load(), id);
    EXPECT_EQ(stored(kKey, "AnalyticsDistinctId"), id);
  }
}

TEST_F(AnalyticsIdentityTest, HeldIdentityMutexGivesAFreshIdAndLeavesTheStoredOne) {
  ASSERT_EQ(hive_.setString(kKey, "AnalyticsDistinctId", "anon_kept"), platform::win32::success);
  // The same thread holds the mutex through another handle while load() waits on it. The case
  // relies on NamedMutex not granting it a second time; otherwise load() would return "anon_kept".
  // It takes as long as the full wait in the guard.
  auto held = platform::sync::NamedMutex::createOrOpen(identityMutex_);
  ASSERT_EQ(held.error, platform::win32::success);
  ASSERT_EQ(held.mutex.wait(std::chrono::milliseconds(1000)), platform::wait::object0);
  const auto id = load();
  // Released before the expectations, so nothing below runs with the mutex still held.
  held.mutex.release();
  EXPECT_NE(id, "anon_kept");
  EXPECT_TRUE(id.starts_with("anon_"));
  EXPECT_EQ(stored(kKey, "AnalyticsDistinctId"), "anon_kept");
}

TEST_F(AnalyticsIdentityTest, InstallationIdIsCreatedOnceAndShared) {
  const auto id = resolve("murmurquill-windows");
  ASSERT_TRUE(id.ok());
  ASSERT_EQ(id.value().size(), 36u);
  EXPECT_EQ(stored(kDeviceKey, "DeviceId"), id.value());
  // The second call must find the DeviceId written by the first. The value is random, so equal
  // results mean it was read back and not made again.
  const auto again = resolve("murmurquill-windows");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), id.value());
}

TEST_F(AnalyticsIdentityTest, InstallationIdRules) {
  struct Case {
    std::string_view name;
    // An empty optional means the value is not written at all, which differs from storing an empty
    // string or 0.
    std::optional<std::string> deviceId;
    std::optional<std::uint32_t> initialized;
    bool expectCreated;
    std::string expect;
    InstallationIdGap expectGap;  // read only when no id is expected
  };
  // The same characters as `good` except for letter case, so case alone is what gets this id
  // refused.
  const std::string upper = "ABCDEF01-2345-6789-ABCD-EF0123456789";
  const std::string good = "abcdef01-2345-6789-abcd-ef0123456789";
  const Case cases[] = {
      {"stored lowercase id", good, std::nullopt, false, good, {}},
      {"stored uppercase id is not used nor replaced", upper, std::nullopt, false, "", InstallationIdGap::malformed},
      {"initialized without id creates nothing", std::nullopt, 1u, false, "", InstallationIdGap::initializedWithoutId},
      {"initialized zero creates", std::nullopt, 0u, true, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty hive. Without this, the DeviceId left by an earlier case
    // would be found first, and the "Initialized" cases would never reach their flag.
    hive_.deleteTree("Software");
    if (c.deviceId) hive_.setString(kDeviceKey, "DeviceId", *c.deviceId);
    if (c.initialized) hive_.setDword(kDeviceKey, "Initialized", *c.initialized);
    const auto id = resolve("murmurquill-windows");
    if (c.expectCreated) {
      ASSERT_TRUE(id.ok());
      // A created id is random, so only its length can be checked here.
      EXPECT_EQ(id.value().size(), 36u);
    } else if (!c.expect.empty()) {
      ASSERT_TRUE(id.ok());
      EXPECT_EQ(id.value(), c.expect);
    } else {
      ASSERT_FALSE(id.ok());
      EXPECT_EQ(id.error().gap, c.expectGap);
      // These gaps come from what was stored and not from a failed registry call, so the error
      // number keeps its default of success.
      EXPECT_EQ(id.error().error, platform::win32::success);
    }
    // Holds for the accepted and the refused id alike: a stored DeviceId is never rewritten.
    if (c.deviceId) {
      EXPECT_EQ(stored(kDeviceKey, "DeviceId"), *c.deviceId);
    }
  }
}

TEST_F(AnalyticsIdentityTest, NamespaceWithABlankTouchesNothing) {
  // One name with a blank, one empty, and one whose backslash would lead to another key.
  for (const std::string_view space : {"murmur quill", "", "..\\escape"}) {
    SCOPED_TRACE(space);
    const auto id = resolve(space);
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().gap, InstallationIdGap::invalidNamespace);
  }
  // The hive began empty, so a missing "Software" key proves that none of the three calls wrote
  // anything.
  EXPECT_FALSE(hive_.keyExists("Software"));
}

TEST_F(AnalyticsIdentityTest, InstallationIdSaysWhenAnotherProcessHoldsTheMutex) {
  auto held = platform::sync::NamedMutex::createOrOpen(installationMutex_);
  ASSERT_EQ(held.error, platform::win32::success);
  ASSERT_EQ(held.mutex.wait(std::chrono::milliseconds(1000)), platform::wait::object0);
  const auto id = resolve("murmurquill-windows");
  held.mutex.release();
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().gap, InstallationIdGap::busy);
  // The busy answer comes before any registry access, so not even the key may have been created.
  EXPECT_FALSE(hive_.keyExists(kDeviceKey));
}

}  // namespace
}  // namespace murmurquill

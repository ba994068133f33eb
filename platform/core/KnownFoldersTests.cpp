#include "platform/core/KnownFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "platform/core/Environment.h"

namespace murmurquill::platform {
namespace {

TEST(KnownFolders, XdgVariablesOverrideAndBadValuesFallBackToHome) {
  struct Case {
    std::string_view name;
    KnownFolder folder;
    std::optional<std::string> xdgValue;
    std::optional<std::string> home;
    std::optional<std::filesystem::path> expected;
  };
  const Case cases[] = {
      {"roaming from XDG_CONFIG_HOME", KnownFolder::roamingAppData, "/t/config", "/h", "/t/config"},
      {"roaming falls back to ~/.config", KnownFolder::roamingAppData, std::nullopt, "/h", "/h/.config"},
      {"relative XDG value is ignored", KnownFolder::roamingAppData, "rel/config", "/h", "/h/.config"},
      {"empty XDG value is ignored", KnownFolder::roamingAppData, "", "/h", "/h/.config"},
      {"local from XDG_DATA_HOME", KnownFolder::localAppData, "/t/data/", "/h", "/t/data/"},
      {"local falls back to ~/.local/share", KnownFolder::localAppData, std::nullopt, "/h", "/h/.local/share"},
      {"no home and no XDG value cannot resolve", KnownFolder::localAppData, std::nullopt, std::nullopt, std::nullopt},
      {"relative home cannot resolve", KnownFolder::roamingAppData, std::nullopt, "h", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const char* variable = c.folder == KnownFolder::roamingAppData ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME";
    ScopedEnvironmentVariable xdg(variable, c.xdgValue);
    ScopedEnvironmentVariable home("HOME", c.home);
    EXPECT_EQ(knownFolderPath(c.folder), c.expected);
  }
}

TEST(KnownFolders, FallbackRuntimeFolderIsPrivateToTheUser) {
  ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", std::nullopt);
  const auto folder = knownFolderPath(KnownFolder::userRuntime);
  ASSERT_TRUE(folder);
  struct stat info {};
  ASSERT_EQ(::lstat(folder->c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_uid, ::getuid());
  EXPECT_EQ(info.st_mode & 0077, 0u);

  ScopedEnvironmentVariable given("XDG_RUNTIME_DIR", std::string("/run/user/test"));
  EXPECT_EQ(knownFolderPath(KnownFolder::userRuntime), std::filesystem::path("/run/user/test"));
}

}  // namespace
}  // namespace murmurquill::platform

#include "platform/core/KnownFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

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

unsigned folderMode(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 07777;
  return info.st_mode & 07777;
}

TEST(KnownFolders, StartMakesTheApplicationsFoldersAndNewFilesTheUsersAlone) {
  char pattern[] = "/tmp/mq-known-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path root(pattern);
  ScopedEnvironmentVariable config("XDG_CONFIG_HOME", (root / "config").string());
  ScopedEnvironmentVariable data("XDG_DATA_HOME", (root / "data").string());
  const auto open = std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                    std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                    std::filesystem::perms::others_exec;
  for (const auto& folder : {root / "config" / "MurmurQuill" / "Logs", root / "data" / "MurmurQuill" / "Analytics",
                             root / "data" / "Murmur Quill" / "Preferences", root / "elsewhere"}) {
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder.parent_path(), open);
  }
  // A root that is a link is not followed: what it points at is not ours to change.
  std::filesystem::remove_all(root / "data" / "MurmurQuill");
  std::filesystem::create_directory_symlink(root / "elsewhere", root / "data" / "MurmurQuill");

  const mode_t before = ::umask(022);
  makeApplicationFilesPrivate();
  const mode_t after = ::umask(before);
  EXPECT_EQ(after, 0077u) << "files a library creates by itself are private too";
  EXPECT_EQ(applicationFolderRoots(),
            (std::vector<std::filesystem::path>{root / "config" / "MurmurQuill", root / "data" / "MurmurQuill",
                                                root / "data" / "Murmur Quill"}));
  EXPECT_EQ(folderMode(root / "config" / "MurmurQuill"), 0700u);
  EXPECT_EQ(folderMode(root / "data" / "Murmur Quill"), 0700u);
  EXPECT_EQ(folderMode(root / "elsewhere"), 0755u);
  EXPECT_FALSE(tightenPrivateFolder(root / "data" / "MurmurQuill"));
  EXPECT_TRUE(tightenPrivateFolder(root / "missing"));
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

}  // namespace
}  // namespace murmurquill::platform

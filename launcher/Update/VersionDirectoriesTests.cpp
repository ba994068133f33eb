#include "launcher/Update/VersionDirectories.h"

#include <gtest/gtest.h>

#include "launcher/Update/UpdateTestSupport.h"

namespace murmurquill::launcher {
namespace {

namespace fs = std::filesystem;
using test::readText;
using test::writeText;

class VersionFolders : public test::ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    root = folder / "install";
    program("versions/1.0.0");
    fs::create_directories(root / "state");
    state.activeVersion = "1.0.0";
  }
  void program(const std::string& tree) { writeText(root / tree / "app" / "MurmurQuill.exe", "program"); }
  void healthy(const std::string& version) { writeText(root / "versions" / version / "healthy.marker", "healthy\n"); }
  std::string activationError() {
    try {
      activatePreparedUpdate(root, state);
    } catch (const std::exception& error) {
      return error.what();
    }
    return {};
  }
  fs::path root;
  ActivationState state;
};

TEST_F(VersionFolders, ActivationMovesTheStagedTreeAndKeepsTheRollback) {
  program("staging/2.0.0/extracted");
  state.pendingVersion = "2.0.0";
  state.pendingReleaseChannel = "stable";
  EXPECT_EQ(activationError(), "");
  EXPECT_EQ(state.activeVersion, "2.0.0");
  EXPECT_EQ(state.candidateVersion, "2.0.0");
  EXPECT_EQ(state.lastKnownGoodVersion, "1.0.0");
  EXPECT_FALSE(state.pendingVersion);
  EXPECT_EQ(readActivationState(root / "state" / "activation.json"), state);
  EXPECT_TRUE(fs::is_regular_file(root / "versions" / "2.0.0" / "app" / "MurmurQuill.exe"));
  // Nothing of the staging is left: no emptied folder, no empty staging folder.
  EXPECT_FALSE(fs::exists(root / "staging"));

  // The next one while the candidate is still on probation keeps its rollback.
  program("staging/3.0.0/extracted");
  // A self-upgrade's staging also held the payload and the setup program; a newer staged
  // version stays.
  writeText(root / "staging" / "3.0.0" / "payload.zip", "payload");
  writeText(root / "staging" / "3.0.0" / "MurmurQuill-Setup.exe", "setup");
  program("staging/4.0.0/extracted");
  state.pendingVersion = "3.0.0";
  EXPECT_EQ(activationError(), "Current App health must be confirmed before retiring its rollback");
  // Once the candidate is healthy the old rollback goes first.
  healthy("2.0.0");
  state.candidateVersion.reset();
  EXPECT_EQ(activationError(), "");
  EXPECT_FALSE(fs::exists(root / "versions" / "1.0.0"));
  EXPECT_EQ(state.lastKnownGoodVersion, "2.0.0");
  EXPECT_FALSE(fs::exists(root / "staging" / "3.0.0"));
  EXPECT_TRUE(fs::exists(root / "staging" / "4.0.0" / "extracted"));
}

// A candidate that failed and was rolled back leaves its folder; the restored version carries
// its marker from before, so the next update is activated (and the failed folder retired)
// rather than deferred for a health that is already confirmed.
TEST_F(VersionFolders, AfterARollbackTheNextUpdateIsActivatedAndTheFailedVersionGoes) {
  healthy("1.0.0");
  program("versions/2.0.0");
  state.activeVersion = "2.0.0";
  state.candidateVersion = "2.0.0";
  state.lastKnownGoodVersion = "1.0.0";
  ASSERT_TRUE(restoreLastKnownGoodVersion(root, state));
  EXPECT_EQ(state.activeVersion, "1.0.0");
  EXPECT_TRUE(fs::exists(root / "versions" / "2.0.0"));

  program("staging/3.0.0/extracted");
  state.pendingVersion = "3.0.0";
  state.pendingReleaseChannel = "stable";
  EXPECT_EQ(activationError(), "");
  EXPECT_EQ(state.activeVersion, "3.0.0");
  EXPECT_EQ(state.candidateVersion, "3.0.0");
  EXPECT_EQ(state.lastKnownGoodVersion, "1.0.0");
  EXPECT_FALSE(fs::exists(root / "versions" / "2.0.0")) << "the failed version's folder stayed";
  EXPECT_EQ(state.badVersions, std::vector<std::string>{"2.0.0"});
  EXPECT_EQ(readActivationState(root / "state" / "activation.json"), state);
}

TEST_F(VersionFolders, LinksAreNeverFollowedOrDeleted) {
  const fs::path outside = folder / "outside";
  writeText(outside / "app" / "MurmurQuill.exe", "elsewhere");
  writeText(outside / "precious.txt", "keep");

  // A staged tree that is a link is no prepared update; a linked staging folder is unsafe.
  fs::create_directories(root / "staging" / "2.0.0");
  fs::create_directory_symlink(outside, root / "staging" / "2.0.0" / "extracted");
  EXPECT_FALSE(preparedPayloadDirectory(root, "2.0.0"));
  fs::remove(root / "staging" / "2.0.0" / "extracted");
  fs::remove_all(root / "staging");
  fs::create_directories(folder / "elsewhere-staging" / "2.0.0");
  program("../elsewhere-staging/2.0.0/extracted");
  fs::create_directory_symlink(folder / "elsewhere-staging", root / "staging");
  state.pendingVersion = "2.0.0";
  state.pendingReleaseChannel = "stable";
  EXPECT_EQ(activationError(), "Prepared update directory is unsafe");
  fs::remove(root / "staging");

  // An old version with a link inside is deferred, never deleted through the link.
  healthy("1.0.0");
  program("versions/0.9.0");
  fs::create_directory_symlink(outside, root / "versions" / "0.9.0" / "link");
  const auto retired = removeRetiredAppVersions(root, state);
  EXPECT_EQ(retired.deferred, std::vector<std::string>{"0.9.0"});
  EXPECT_EQ(readText(outside / "precious.txt"), "keep");
  // Names that are not versions are left alone.
  fs::create_directories(root / "versions" / "backup");
  fs::remove_all(root / "versions" / "0.9.0");
  EXPECT_TRUE(removeRetiredAppVersions(root, state).deferred.empty());
  EXPECT_TRUE(fs::exists(root / "versions" / "backup"));
}

TEST_F(VersionFolders, SupersededStagingBelowTheKeptVersion) {
  for (const char* v : {"1.9.0", "2.0.0", "2.1.0", "1.5.0"}) fs::create_directories(root / "staging" / v / "extracted");
  state.pendingVersion = "1.5.0";
  state.pendingReleaseChannel = "stable";
  const auto result = removeSupersededStagedUpdates(root, state, "2.0.0");
  EXPECT_EQ(result.removed, std::vector<std::string>{"1.9.0"});
  EXPECT_TRUE(fs::exists(root / "staging" / "2.0.0"));
  EXPECT_TRUE(fs::exists(root / "staging" / "2.1.0"));
  EXPECT_TRUE(fs::exists(root / "staging" / "1.5.0"));
  EXPECT_TRUE(removeStagedUpdate(root, state, "3.0.0"));
  EXPECT_FALSE(removeStagedUpdate(root, state, "1.5.0"));
  EXPECT_THROW(preparedPayloadDirectory(root, "2.0"), std::runtime_error);
  state.pendingVersion = "1.0.0";
  EXPECT_EQ(activationError(), "No prepared update is available");
}

}  // namespace
}  // namespace murmurquill::launcher

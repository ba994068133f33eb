#include "installer/Window/InstallerWindow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "launcher/InstallationView/InstallationView.h"
#include "platform/core/Clock.h"
#include "platform/winmsg/NativeWindowsTestControl.h"
#include "platform/winmsg/Window.h"
#include "platform/core/ToolkitLeakSuppressions.h"

MQ_SUPPRESS_TOOLKIT_LEAKS("")

namespace murmurquill::installer {
namespace {

namespace fs = std::filesystem;
namespace st = launcher::installationStage;

TEST(InstallerWindowSnapshot, EveryStatusKindIsTheWindowStageOfTheSameMeaning) {
  struct Case {
    InstallationKind kind;
    std::int32_t stage;
  };
  const Case cases[] = {
      {InstallationKind::idle, st::preparing},         {InstallationKind::downloading, st::downloading},
      {InstallationKind::verifying, st::verifying},    {InstallationKind::installing, st::installing},
      {InstallationKind::opening, st::opening},        {InstallationKind::ready, st::succeeded},
      {InstallationKind::failed, st::failed},          {InstallationKind::cancelled, st::cancelled},
      {InstallationKind::resultUnknown, st::error},    {InstallationKind::alreadyInstalled, st::alreadyInstalled},
      {InstallationKind::launchFailed, st::installed}, {InstallationKind::updateFailed, st::updateFailed},
  };
  for (const auto& c : cases) {
    InstallationStatus status;
    status.kind = c.kind;
    EXPECT_EQ(installationSnapshotOf(status).stage, c.stage) << installationKindName(c.kind);
    EXPECT_EQ(launcher::isFinalInstallationStage(c.stage), isFinalKind(c.kind)) << installationKindName(c.kind);
  }
  InstallationStatus status{InstallationKind::failed, 512, 1024, "download_failed", true, true, 4242};
  const auto snapshot = installationSnapshotOf(status);
  EXPECT_EQ(snapshot, (launcher::InstallationSnapshot{st::failed, 512, 1024, "download_failed", true, true, 4242}));
}

// The installer's side as a test scripts it.
class ScriptedInstaller final : public IInstallationService {
 public:
  void start() override { ++starts; }
  bool cancel() override {
    ++cancels;
    return true;
  }
  InstallationStatus status() const override { return current; }
  void openInstalledApp() override { ++opens; }
  void openFullInstallerDownload() override { ++downloads; }

  InstallationStatus current;
  int starts = 0, cancels = 0, opens = 0, downloads = 0;
};

// The window on the platform clock (manual time), with the installer's status as it changes.
class InstallerWindowTest : public testing::Test {
 protected:
  InstallerWindowTest()
      : override_(clock_),
        hiveRoot_(fs::temp_directory_path() / ("mq-installer-window-" + std::to_string(std::random_device{}()))),
        hive_(hiveRoot_) {}
  ~InstallerWindowTest() override { fs::remove_all(hiveRoot_); }
  void tick(launcher::InstallationView& view) {
    clock_.advance(std::chrono::milliseconds(100));
    view.pump();
  }

  platform::ManualClock clock_;
  platform::ScopedClockOverride override_;
  platform::winmsg::NativeWindowsTestControl windows_;
  fs::path hiveRoot_;
  platform::registry::RegistryHive hive_;
  ScriptedInstaller installer;
};

TEST_F(InstallerWindowTest, TheWindowFollowsTheInstallersStatusInTheUsersLanguage) {
  InstallerViewService service(installer);
  launcher::InstallationViewOptions options;
  options.hive = hive_;
  launcher::InstallationView view(service, launcher::installationTexts("pt-BR"), std::move(options));
  EXPECT_EQ(installer.starts, 1);
  ASSERT_TRUE(view.open(nullptr));

  installer.current = {InstallationKind::downloading, 512, 1024, "", false, false, 0};
  tick(view);
  EXPECT_EQ(view.controls().position, 50);
  EXPECT_FALSE(view.controls().marquee);
  EXPECT_EQ(view.controls().status, std::u16string(launcher::installationTexts("pt-BR")[5]));

  // A failed download offers "Try again" (the installer starts again) and the full installer.
  installer.current = {InstallationKind::failed, 0, 0, "download_failed", true, false, 0};
  tick(view);
  ASSERT_TRUE(view.controls().primaryVisible);
  ASSERT_TRUE(view.controls().downloadVisible);
  EXPECT_EQ(view.controls().detail, std::u16string(launcher::installationTexts("pt-BR")[13]));
}

}  // namespace
}  // namespace murmurquill::installer

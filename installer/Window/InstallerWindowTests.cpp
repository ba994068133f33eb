#include "installer/Window/InstallerWindow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "launcher/InstallationView/InstallationView.h"
#include "platform/core/Clock.h"
#include "platform/sysinfo/SystemIdentity.h"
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
// Like the service, Try again and Open publish a running status at once.
class ScriptedInstaller final : public IInstallationService {
 public:
  void start() override {
    ++starts;
    current = {};
  }
  bool cancel() override {
    ++cancels;
    return true;
  }
  InstallationStatus status() const override { return current; }
  void openInstalledApp() override {
    ++opens;
    current = {InstallationKind::opening, 0, 0, "", false, false, 0};
  }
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

// The installer speaks the first of the user's interface languages that it ships, as the
// launcher does: a British English user reads English, a Taiwanese Chinese user who prefers
// Brazilian Portuguese next reads Portuguese, one with only Hong Kong's traditional Chinese reads
// English.
TEST(InstallerTexts, TheUsersFirstShippedLanguageChoosesThem) {
  const auto& english = launcher::englishInstallationTexts();
  const auto& chinese = launcher::installationTexts("zh-Hans");
  const auto& portuguese = launcher::installationTexts("pt-BR");
  struct Case {
    std::vector<std::string> languages;
    const launcher::InstallationTexts& texts;
  };
  const Case cases[] = {
      {{"en-GB"}, english},
      {{"zh-TW", "pt-BR"}, portuguese},
      {{"zh-HK"}, english},
      {{"zh-CN"}, chinese},
      {{"zh-Hant-TW", "zh-Hans-CN"}, chinese},
      {{"pt-PT", "zh-CN"}, chinese},
      {{"fr-FR", "pt"}, portuguese},
      {{"fr-FR"}, english},
      {{}, english},
  };
  for (const auto& c : cases) {
    platform::sysinfo::ScopedSystemIdentityOverride languages{
        {.uiLanguages = c.languages, .defaultUiLanguage = std::optional<std::string>()}};
    EXPECT_EQ(&installerTexts(), &c.texts) << testing::PrintToString(c.languages);
  }
}

constexpr std::uint64_t wmCommand = 0x0111;

// The installer's run as the program drives it: each pass dispatches what is due, then asks
// whether the run goes on.
class InstallerRunTest : public InstallerWindowTest {
 protected:
  std::unique_ptr<launcher::InstallationView> openView() {
    launcher::InstallationViewOptions options;
    options.hive = hive_;
    auto view = std::make_unique<launcher::InstallationView>(service_, launcher::installationTexts("en-US"),
                                                             std::move(options));
    EXPECT_TRUE(view->open(nullptr));
    return view;
  }
  // Up to `passes` ticks; true when the run still goes on after them.
  bool runFor(launcher::InstallationView& view, InstallerRun& run, int passes = 5) {
    for (int i = 0; i < passes; ++i) {
      tick(view);
      if (!run.goesOn()) return false;
    }
    return true;
  }
  void press(launcher::InstallationView& view, std::int32_t command) {
    ASSERT_TRUE(view.isOpen());
    platform::winmsg::sendMessage(view.window(), wmCommand, static_cast<std::uint64_t>(command), 0);
  }

  InstallerViewService service_{installer};
};

TEST_F(InstallerRunTest, OnADisplayTheWindowStaysAtAFinalStatusWithItsActionsUntilTheUserClosesIt) {
  namespace cmd = launcher::installationCommand;
  struct Case {
    InstallationKind kind;
    std::string reason;
    bool firstOpens;  // the first button is Open (else Try again)
  };
  const Case cases[] = {
      {InstallationKind::failed, "download_failed", false},
      {InstallationKind::failed, "verification_failed", false},
      {InstallationKind::cancelled, "", false},
      {InstallationKind::resultUnknown, "", false},
      {InstallationKind::alreadyInstalled, "", true},
      {InstallationKind::launchFailed, "launcher_not_ready", true},
      {InstallationKind::updateFailed, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(installationKindName(c.kind)) + " " + c.reason);
    installer = {};
    auto view = openView();
    std::vector<InstallationKind> heard;
    InstallerRun run(*view, installer, true, [&](const InstallationStatus& s) { heard.push_back(s.kind); });
    const InstallationStatus outcome{c.kind, 0, 0, c.reason, false, false, 0};
    installer.current = outcome;
    ASSERT_TRUE(runFor(*view, run)) << "the run ended at the final status";
    EXPECT_EQ(heard, (std::vector<InstallationKind>{InstallationKind::idle, c.kind}));

    // The first button does what it says, and the run goes on with the work it started.
    press(*view, cmd::primary);
    EXPECT_EQ(installer.opens, c.firstOpens ? 1 : 0);
    EXPECT_EQ(installer.starts, c.firstOpens ? 1 : 2);
    EXPECT_TRUE(runFor(*view, run));
    EXPECT_EQ(run.status().kind, c.firstOpens ? InstallationKind::opening : InstallationKind::idle);

    // The same outcome again; the user closes the window (after an update failed, the second
    // button reads Open and leaves it open, so the close glyph closes it).
    installer.current = outcome;
    ASSERT_TRUE(runFor(*view, run));
    if (c.kind == InstallationKind::updateFailed) {
      press(*view, cmd::secondary);
      EXPECT_EQ(installer.opens, 1);
      installer.current = outcome;
      ASSERT_TRUE(runFor(*view, run)) << "Open closed the window";
      press(*view, cmd::closeGlyph);
    } else {
      press(*view, cmd::secondary);
    }
    EXPECT_FALSE(view->isOpen());
    EXPECT_FALSE(run.goesOn());
    EXPECT_EQ(run.exitCode(), 1);
  }
}

TEST_F(InstallerRunTest, OnADisplayTheRunEndsWhenTheWindowClosesItselfWithTheExitCodeOfThatStatus) {
  struct Case {
    std::string what;
    std::vector<InstallationStatus> statuses;  // published one after the other
    int exitCode;
  };
  const auto status = [](InstallationKind kind, bool finished = false) {
    return InstallationStatus{kind, 0, 0, "", finished, false, 0};
  };
  const Case cases[] = {
      {"ready", {status(InstallationKind::installing), status(InstallationKind::ready)}, 0},
      {"a cancelled step that asks to close",
       {status(InstallationKind::installing), status(InstallationKind::cancelled, true)},
       1},
      {"Open after a failed launch, then ready",
       {status(InstallationKind::launchFailed), status(InstallationKind::opening), status(InstallationKind::ready)},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    installer = {};
    auto view = openView();
    InstallerRun run(*view, installer, true);
    bool ended = false;
    for (const auto& next : c.statuses) {
      ASSERT_FALSE(ended) << "the run ended before " << installationKindName(next.kind);
      installer.current = next;
      ended = !runFor(*view, run);
    }
    EXPECT_TRUE(ended);
    EXPECT_FALSE(view->isOpen());
    EXPECT_EQ(run.exitCode(), c.exitCode);
  }
}

TEST_F(InstallerRunTest, WhereNoDisplayShowsTheWindowTheRunEndsAtTheFirstFinalStatusAfterOfferingASavedFailure) {
  // A run in progress ends at its final status, whatever it is; the window is left to the view.
  for (const auto kind : {InstallationKind::ready, InstallationKind::failed, InstallationKind::alreadyInstalled}) {
    SCOPED_TRACE(installationKindName(kind));
    installer = {};
    auto view = openView();
    int asked = 0;
    InstallerRun run(*view, installer, false, nullptr, [&](const InstallationStatus&) {
      ++asked;
      return true;
    });
    installer.current.kind = InstallationKind::downloading;
    ASSERT_TRUE(runFor(*view, run));
    installer.current.kind = kind;
    EXPECT_FALSE(runFor(*view, run));
    EXPECT_EQ(asked, 0) << "only a status on show from the start is offered";
    EXPECT_EQ(run.exitCode(), kind == InstallationKind::ready ? 0 : 1);
  }

  // A saved failure on show: yes does what the window's first button does, once; no ends the run.
  struct Case {
    InstallationKind kind;
    bool yes;
    int opens, starts;  // starts include the view's own at construction
  };
  const Case cases[] = {
      {InstallationKind::launchFailed, true, 1, 1},  {InstallationKind::alreadyInstalled, true, 1, 1},
      {InstallationKind::failed, true, 0, 2},        {InstallationKind::updateFailed, true, 0, 2},
      {InstallationKind::launchFailed, false, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(installationKindName(c.kind)) + (c.yes ? " yes" : " no"));
    installer = {};
    auto view = openView();
    installer.current.kind = c.kind;
    int asked = 0;
    InstallerRun run(*view, installer, false, nullptr, [&](const InstallationStatus& s) {
      EXPECT_EQ(s.kind, c.kind);
      ++asked;
      return c.yes;
    });
    EXPECT_EQ(runFor(*view, run, 1), c.yes);
    EXPECT_EQ(installer.opens, c.opens);
    EXPECT_EQ(installer.starts, c.starts);
    if (c.yes) {
      installer.current.kind = c.kind;  // the same outcome again
      EXPECT_FALSE(runFor(*view, run));
    }
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(run.exitCode(), 1);
  }
}

}  // namespace
}  // namespace murmurquill::installer

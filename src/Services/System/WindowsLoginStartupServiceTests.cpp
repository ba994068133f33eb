#include "Services/System/WindowsLoginStartupService.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
namespace win32 = platform::win32;
using namespace loginStartup;
using Operation = WindowsLoginStartupService::Operation;

constexpr std::int32_t ready = 0, unavailable = 1, failed = 2, notApplied = 3, changedElsewhere = 5;

std::vector<std::uint8_t> approvalBytes(std::uint8_t first, std::size_t size = 12) {
  std::vector<std::uint8_t> b(size, 0);
  if (size > 0) b[0] = first;
  return b;
}

struct LoginStartupRecorder final : ILoginStartupObserver {
  void onLoginStartupStateChanged(const LoginStartupState& state) override { seen.push_back(state); }
  std::vector<LoginStartupState> seen;
};

// An installation: the launcher file, its "state" folder, the installer key naming the folder.
class LoginStartupTest : public ::testing::Test {
 public:
  LoginStartupTest() : hive(temp / "hive") {
    fs::create_directories(installation / "state");
    platform::testing::writeFileBytes(launcher, "launcher");
    hive.setString(installerKey, installLocationValue, installation.string());
  }

  std::shared_ptr<WindowsLoginStartupService> service(const fs::path& path) {
    auto s = WindowsLoginStartupService::create(ui, worker, path, hive);
    connections.push_back(s->addObserver(observer));
    return s;
  }
  void runAll() {
    while (worker.runUntilIdle() + ui.runUntilIdle() > 0) {
    }
  }
  std::string command() const { return "\"" + launcher.string() + "\" --launch-at-login"; }
  std::string runValue() const {
    std::string text;
    return hive.getString(runKey, valueName, text) == win32::success ? text : "<none>";
  }
  bool approvalPresent() const {
    reg::RegistryValue v;
    return hive.getValue(approvalKey, valueName, reg::restrictType::any, v) == win32::success;
  }
  fs::path marker() const { return installation / "state" / "login-startup-v1.applied"; }
  void setApproval(std::vector<std::uint8_t> bytes) {
    ASSERT_EQ(hive.setValue(approvalKey, valueName, reg::RegistryValue::fromBinary(std::move(bytes))), win32::success);
  }
  LoginStartupState performed(Operation operation, LoginStartupState previous = {}) {
    return WindowsLoginStartupService::create(ui, worker, launcher, hive)->perform(operation, previous);
  }

  platform::testing::TempFolder temp;
  fs::path installation = temp / "MurmurQuill";
  fs::path launcher = installation / "MurmurQuill.exe";
  reg::RegistryHive hive;
  ManualSerialExecutor ui;
  ManualSerialExecutor worker;
  std::shared_ptr<LoginStartupRecorder> observer = std::make_shared<LoginStartupRecorder>();
  std::vector<ObserverConnection> connections;
};

TEST_F(LoginStartupTest, LoadReadsTheEntryAndAppliesTheDefaultOnlyOnce) {
  struct Case {
    std::string name;
    std::function<void(LoginStartupTest&)> arrange;
    bool enabled;
    bool known;
    std::int32_t status;
    bool runWritten;  // the Run value holds our command afterwards
    bool markerAfter;
  };
  const auto withMarker = [](LoginStartupTest& t) { platform::testing::writeFileBytes(t.marker(), ""); };
  const auto withRun = [](const std::string& text) {
    return [text](LoginStartupTest& t) { t.hive.setString(runKey, valueName, text); };
  };
  const std::vector<Case> cases = {
      {"fresh installation: the default switches it on", [](LoginStartupTest&) {}, true, true, ready, true, true},
      {"fresh installation, disabled in the system and no entry: nothing written",
       [](LoginStartupTest& t) { t.setApproval(approvalBytes(3)); }, false, true, ready, false, true},
      {"marker present and the user deleted the entry: stays off", withMarker, false, true, ready, false, true},
      {"approval of twelve zero bytes allows",
       [&](LoginStartupTest& t) {
         withMarker(t);
         withRun(t.command())(t);
         t.setApproval(approvalBytes(0));
       },
       true, true, ready, true, true},
      {"first byte 3 disables a registered entry",
       [&](LoginStartupTest& t) {
         withMarker(t);
         withRun(t.command())(t);
         t.setApproval(approvalBytes(3));
       },
       false, true, ready, true, true},
      {"first byte 6 allows",
       [&](LoginStartupTest& t) {
         withMarker(t);
         withRun(t.command())(t);
         t.setApproval(approvalBytes(6));
       },
       true, true, ready, true, true},
      {"an approval of 8 bytes is not ours to read", [](LoginStartupTest& t) { t.setApproval(approvalBytes(2, 8)); },
       false, false, failed, false, false},
      {"an approval with a non-zero second byte",
       [](LoginStartupTest& t) {
         auto b = approvalBytes(2);
         b[1] = 1;
         t.setApproval(b);
       },
       false, false, failed, false, false},
      {"unquoted path in other letter case counts as ours",
       [&](LoginStartupTest& t) {
         withMarker(t);
         std::string upper = t.launcher.string();
         for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         withRun(upper + " --launch-at-login")(t);
       },
       true, true, ready, false, true},
      {"the switch in other letter case is a conflict",
       [&](LoginStartupTest& t) { withRun("\"" + t.launcher.string() + "\" --LAUNCH-AT-LOGIN")(t); }, false, false,
       failed, false, false},
      {"an extra argument is a conflict", [&](LoginStartupTest& t) { withRun(t.command() + " --verbose")(t); }, false,
       false, failed, false, false},
      {"another program under our name is a conflict", withRun("\"/usr/bin/other\" --launch-at-login"), false, false,
       failed, false, false},
      {"a NUL inside our value is a conflict",
       [&](LoginStartupTest& t) { withRun(t.command() + std::string(1, '\0') + "x")(t); }, false, false, failed, false,
       false},
      {"another value starting the launcher bare is a conflict",
       [](LoginStartupTest& t) { t.hive.setString(runKey, "Other", t.launcher.string()); }, false, false, failed, false,
       false},
      {"another value starting it at login is a conflict",
       [](LoginStartupTest& t) { t.hive.setString(runKey, "Zed", t.command()); }, false, false, failed, false, false},
      {"another value starting it with another argument is not ours",
       [](LoginStartupTest& t) { t.hive.setString(runKey, "Other", "\"" + t.launcher.string() + "\" --tray"); }, true,
       true, ready, true, true},
      {"an expandable string is not examined",
       [](LoginStartupTest& t) {
         auto v = reg::RegistryValue::fromString(t.launcher.string());
         v.type = reg::ValueType::expandString;
         t.hive.setValue(runKey, "Other", v);
       },
       true, true, ready, true, true},
      {"a relative install location: unavailable, nothing written",
       [](LoginStartupTest& t) { t.hive.setString(installerKey, installLocationValue, "MurmurQuill"); }, false, false,
       unavailable, false, false},
      {"install location with a dot segment and other case is ours",
       [](LoginStartupTest& t) {
         std::string folder = (t.installation.parent_path() / "." / "MURMURQUILL").string();
         t.hive.setString(installerKey, installLocationValue, folder);
       },
       true, true, ready, true, true},
      {"a missing state folder: the entry is written, the marker is not",
       [](LoginStartupTest& t) { fs::remove_all(t.installation / "state"); }, true, true, notApplied, true, false},
      {"a marker that is a folder", [](LoginStartupTest& t) { fs::create_directory(t.marker()); }, false, true,
       notApplied, false, true},
      {"a marker that is not empty", [](LoginStartupTest& t) { platform::testing::writeFileBytes(t.marker(), "x"); },
       false, true, notApplied, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoginStartupTest& t = *this;
    fs::remove_all(marker());
    fs::create_directories(installation / "state");
    hive.deleteTree("Software");
    hive.setString(installerKey, installLocationValue, installation.string());
    c.arrange(t);
    const std::string runBefore = runValue();
    const LoginStartupState s = performed(Operation::load);
    EXPECT_EQ(s.enabled, c.enabled);
    EXPECT_EQ(s.known, c.known);
    EXPECT_EQ(s.status, c.status);
    if (c.runWritten) {
      EXPECT_TRUE(runValue() == command() || runValue() == runBefore) << runValue();
    } else {
      EXPECT_EQ(runValue(), runBefore);
    }
    EXPECT_EQ(fs::exists(marker()), c.markerAfter);
  }
}

TEST_F(LoginStartupTest, TheDefaultIsNotAppliedAgainAfterTheUserRemovedTheEntry) {
  EXPECT_EQ(performed(Operation::load).enabled, true);
  ASSERT_EQ(hive.deleteValue(runKey, valueName), win32::success);
  const LoginStartupState again = performed(Operation::load);
  EXPECT_FALSE(again.enabled);
  EXPECT_EQ(again.status, ready);
  EXPECT_EQ(runValue(), "<none>");
}

TEST_F(LoginStartupTest, ChangesFollowTheRequestAndTheSystemsApproval) {
  platform::testing::writeFileBytes(marker(), "");
  LoginStartupState shownOff;
  shownOff.known = true;
  shownOff.status = ready;

  // Disabled in the system with our entry present: enabling clears the approval.
  hive.setString(runKey, valueName, command());
  setApproval(approvalBytes(3));
  LoginStartupState s = performed(Operation::enable, shownOff);
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.status, ready);
  EXPECT_FALSE(approvalPresent());

  // Disabling removes both values.
  setApproval(approvalBytes(2));
  LoginStartupState shownOn = shownOff;
  shownOn.enabled = true;
  s = performed(Operation::disable, shownOn);
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.status, ready);
  EXPECT_EQ(runValue(), "<none>");
  EXPECT_FALSE(approvalPresent());

  // The user switched it on in the system after the page showed it off: nothing is written.
  hive.setString(runKey, valueName, command());
  platform::testing::writeFileBytes(marker(), "x");
  s = performed(Operation::enable, shownOff);
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.status, changedElsewhere);
  EXPECT_EQ(platform::testing::readFileBytes(marker()), "x");

  // A change replaces a non-empty marker with an empty one before it acts.
  s = performed(Operation::disable, shownOn);
  EXPECT_EQ(s.status, ready);
  EXPECT_EQ(fs::file_size(marker()), 0u);

  // Without the state folder a change stops before touching the registry.
  fs::remove_all(installation / "state");
  s = performed(Operation::enable, shownOff);
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.status, notApplied);
  EXPECT_EQ(runValue(), "<none>");
}

TEST_F(LoginStartupTest, TheRunCommandStaysBelow260Characters) {
  for (const std::size_t length : {std::size_t{239}, std::size_t{240}}) {
    SCOPED_TRACE(length);
    hive.deleteTree("Software");
    const std::size_t base = temp.path().string().size() + 1;  // temp + "/"
    ASSERT_LT(base + 20, length);
    const fs::path folder = temp / std::string(length - base - std::string("/MurmurQuill.exe").size(), 'd');
    const fs::path path = folder / "MurmurQuill.exe";
    ASSERT_EQ(path.string().size(), length);
    fs::create_directories(folder / "state");
    platform::testing::writeFileBytes(folder / "state" / "login-startup-v1.applied", "");
    platform::testing::writeFileBytes(path, "launcher");
    hive.setString(installerKey, installLocationValue, folder.string());
    LoginStartupState shownOff;
    shownOff.known = true;
    const auto s = WindowsLoginStartupService::create(ui, worker, path, hive)->perform(Operation::enable, shownOff);
    EXPECT_EQ(s.status, length == 239 ? ready : notApplied);
    EXPECT_EQ(s.enabled, length == 239);
    fs::remove_all(folder);
  }
}

TEST_F(LoginStartupTest, ARefreshKeepsTheOutcomeOfTheLastChange) {
  fs::remove_all(installation / "state");
  auto s = service(launcher);
  s->start();
  runAll();
  ASSERT_EQ(s->state().status, notApplied);
  const std::uint64_t revision = s->state().revision;
  s->refresh();
  runAll();
  EXPECT_EQ(s->state().status, notApplied);
  EXPECT_TRUE(s->state().enabled);
  EXPECT_EQ(s->state().revision, revision);
}

TEST_F(LoginStartupTest, RequestsQuoteTheRevisionAndWaitBehindARunningOperation) {
  platform::testing::writeFileBytes(marker(), "");
  auto s = service(launcher);
  s->start();
  runAll();
  ASSERT_TRUE(s->state().known);
  ASSERT_FALSE(s->state().enabled);
  const std::uint64_t shown = s->state().revision;
  observer->seen.clear();

  // A stale revision, or the value already shown, is ignored without a notification.
  s->setEnabled(true, shown + 1);
  s->setEnabled(false, shown);
  EXPECT_TRUE(observer->seen.empty());
  EXPECT_EQ(worker.pending(), 0u);

  // Queued behind a refresh that finds nothing new: pending at once, then carried out.
  s->refresh();
  s->setEnabled(true, shown);
  ASSERT_EQ(observer->seen.size(), 1u);
  EXPECT_TRUE(observer->seen.back().pending);
  EXPECT_EQ(observer->seen.back().revision, shown);
  runAll();
  EXPECT_TRUE(s->state().enabled);
  EXPECT_FALSE(s->state().pending);
  EXPECT_EQ(s->state().status, ready);
  EXPECT_EQ(runValue(), command());

  // Queued behind a refresh that finds the entry changed elsewhere: dropped with status 5.
  const std::uint64_t shownOn = s->state().revision;
  s->refresh();
  s->setEnabled(false, shownOn);
  ASSERT_EQ(hive.deleteValue(runKey, valueName), win32::success);
  runAll();
  EXPECT_FALSE(s->state().enabled);
  EXPECT_EQ(s->state().status, changedElsewhere);
  EXPECT_GT(s->state().revision, shownOn);
  EXPECT_FALSE(s->state().pending);
}

TEST_F(LoginStartupTest, WithoutALauncherPathNothingRuns) {
  auto s = service({});
  s->start();
  s->refresh();
  s->setEnabled(true, 0);
  EXPECT_EQ(worker.pending(), 0u);
  EXPECT_EQ(s->state(), LoginStartupState{});
  EXPECT_TRUE(observer->seen.empty());
}

TEST_F(LoginStartupTest, AResultArrivingAfterTheServiceIsGoneIsDropped) {
  auto s = service(launcher);
  s->start();
  s.reset();
  runAll();
  EXPECT_TRUE(observer->seen.empty());
  EXPECT_EQ(runValue(), "<none>");
}

}  // namespace
}  // namespace murmurquill

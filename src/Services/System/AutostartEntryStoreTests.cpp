#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/System/LoginEntryStore.h"
#include "Services/System/WindowsLoginStartupService.h"
#include "platform/fs/DesktopEntries.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using namespace loginStartup;
using AutostartOperation = WindowsLoginStartupService::Operation;

// An installation whose folder name holds what a desktop entry's command must survive: blanks,
// a percent sign, a quote and a dollar sign.
class AutostartLoginStartup : public ::testing::Test {
 public:
  AutostartLoginStartup() : hive(temp / "hive") {
    fs::create_directories(installation / "state");
    platform::testing::writeFileBytes(launcher, "launcher");
    hive.setString(installerKey, installLocationValue, installation.string());
  }
  LoginStartupState performed(AutostartOperation operation, LoginStartupState previous = {}) {
    return WindowsLoginStartupService::create(ui, worker, launcher, hive, autostartEntryStore(autostart))
        ->perform(operation, previous);
  }
  fs::path entry() const { return autostart / "MurmurQuill.desktop"; }
  std::string entryText() const {
    return fs::exists(entry()) ? platform::testing::readFileBytes(entry()) : std::string("<none>");
  }
  void writeEntry(const std::string& text) {
    fs::create_directories(autostart);
    platform::testing::writeFileBytes(entry(), text);
  }
  // The command a session manager would run for the entry.
  std::vector<std::string> entryCommand() const {
    const auto parsed = platform::fs::parseDesktopEntry(entryText());
    if (!parsed || !parsed->find("Exec")) return {};
    return platform::fs::execArguments(*parsed->find("Exec")).value_or(std::vector<std::string>{});
  }
  static LoginStartupState known(bool enabled) {
    LoginStartupState s;
    s.known = true;
    s.enabled = enabled;
    s.status = 0;
    return s;
  }

  platform::testing::TempFolder temp;
  fs::path installation = temp / "Mur mur 100% \"Quill\" $HOME";
  fs::path launcher = installation / "MurmurQuill.exe";
  fs::path autostart = temp / "config" / "autostart";
  platform::registry::RegistryHive hive;
  ManualSerialExecutor ui;
  ManualSerialExecutor worker;
};

TEST_F(AutostartLoginStartup, FirstLoadWritesAnEntryThatRunsTheLauncherAtLoginAndDisableRemovesIt) {
  const auto loaded = performed(AutostartOperation::load);
  EXPECT_TRUE(loaded.known);
  EXPECT_TRUE(loaded.enabled);
  EXPECT_EQ(loaded.status, 0);
  EXPECT_EQ(entryCommand(), (std::vector<std::string>{launcher.string(), "--launch-at-login"}));
  EXPECT_TRUE(fs::exists(installation / "state" / markerName));

  const auto disabled = performed(AutostartOperation::disable, loaded);
  EXPECT_FALSE(disabled.enabled);
  EXPECT_EQ(disabled.status, 0);
  EXPECT_FALSE(fs::exists(entry()));
  // The marker stays: a later start does not switch it back on.
  EXPECT_FALSE(performed(AutostartOperation::load).enabled);
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(AutostartLoginStartup, AHiddenEntryIsTheSystemsDisablingAndEnableLiftsIt) {
  const std::string runs = "[Desktop Entry]\nType=Application\nName=MurmurQuill\nExec=" +
                           *platform::fs::execValueFor({launcher.string(), "--launch-at-login"}) + "\n";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"our entry with Hidden=true", runs + "Hidden=true\n"},
      {"an entry that only hides ours", "[Desktop Entry]\nHidden=true\n"},
      // GNOME's session manager skips such an entry, so the switch must not read "on".
      {"our entry switched off for GNOME's session", runs + "X-GNOME-Autostart-enabled=false\n"},
      {"our entry switched off both ways", runs + "X-GNOME-Autostart-enabled = false\nHidden=true\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(installation / "state" / markerName);
    writeEntry(c.text);
    // The first load never overrides the user's disabling.
    const auto loaded = performed(AutostartOperation::load);
    EXPECT_TRUE(loaded.known);
    EXPECT_FALSE(loaded.enabled);
    EXPECT_EQ(loaded.status, 0);
    const auto enabled = performed(AutostartOperation::enable, loaded);
    EXPECT_TRUE(enabled.enabled);
    EXPECT_EQ(enabled.status, 0);
    EXPECT_EQ(entryText().find("Hidden"), std::string::npos) << entryText();
    for (const char* off : {"Autostart-enabled=false", "Autostart-enabled = false"}) {
      EXPECT_EQ(entryText().find(off), std::string::npos) << entryText();
    }
    EXPECT_TRUE(performed(AutostartOperation::load).enabled) << "and it reads as on from now";
    EXPECT_EQ(entryCommand(), (std::vector<std::string>{launcher.string(), "--launch-at-login"}));
  }
}

TEST_F(AutostartLoginStartup, EntriesItDoesNotOwnAreLeftAloneAndReportedFailed) {
  const std::string bare = *platform::fs::execValueFor({launcher.string()});
  struct Case {
    const char* name;
    std::string file;
    std::string text;
  } cases[] = {
      {"another program under our name", "MurmurQuill.desktop",
       "[Desktop Entry]\nType=Application\nExec=/usr/bin/xterm\n"},
      {"our launcher with another switch", "MurmurQuill.desktop",
       "[Desktop Entry]\nType=Application\nExec=" + bare + " --other\n"},
      {"a damaged entry", "MurmurQuill.desktop", "not a desktop entry\n"},
      {"another entry starting the launcher bare", "other.desktop",
       "[Desktop Entry]\nType=Application\nExec=" + bare + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(autostart);
    fs::create_directories(autostart);
    platform::testing::writeFileBytes(autostart / c.file, c.text);
    for (const auto operation : {AutostartOperation::load, AutostartOperation::refresh}) {
      const auto state = performed(operation, known(false));
      EXPECT_FALSE(state.known);
      EXPECT_EQ(state.status, 2);
    }
    EXPECT_EQ(platform::testing::readFileBytes(autostart / c.file), c.text);
  }
}

TEST_F(AutostartLoginStartup, WithoutTheInstalledLauncherNothingIsWritten) {
  hive.setString(installerKey, installLocationValue, (temp / "elsewhere").string());
  const auto state = performed(AutostartOperation::load);
  EXPECT_FALSE(state.known);
  EXPECT_EQ(state.status, 1);
  EXPECT_FALSE(fs::exists(autostart));
}

TEST(DesktopEntryExec, ArgumentsSurviveTheRoundTripThroughTheFile) {
  const std::vector<std::vector<std::string>> cases = {
      {"/opt/mq/MurmurQuill.exe", "--launch-at-login"},
      {"/home/a b/Mur mur/MurmurQuill.exe", "--launch-at-login"},
      {"/home/100%/x%u", "--launch-at-login"},
      {"/q\"uo`te$d\\back/slash", "--launch-at-login"},
      {"/semi;and|more&(x)#*?~<>'"},
      {""},
  };
  for (const auto& arguments : cases) {
    const auto value = platform::fs::execValueFor(arguments);
    ASSERT_TRUE(value) << arguments[0];
    const auto entry = platform::fs::parseDesktopEntry("[Desktop Entry]\nExec=" + *value + "\n");
    ASSERT_TRUE(entry) << *value;
    EXPECT_EQ(platform::fs::execArguments(*entry->find("Exec")), arguments) << *value;
  }
  EXPECT_FALSE(platform::fs::execValueFor({"/a\nb"}));
  EXPECT_FALSE(platform::fs::execValueFor({"/a\tb"}));
}

TEST(DesktopEntryExec, MalformedCommandsAndFilesAreRefused) {
  struct Case {
    const char* name;
    std::string exec;
    std::optional<std::vector<std::string>> arguments;
  } execCases[] = {
      {"field codes stay arguments", "prog %U --x", std::vector<std::string>{"prog", "%U", "--x"}},
      {"a doubled percent is one", "prog 50%%", std::vector<std::string>{"prog", "50%"}},
      {"an unterminated quote", "\"prog --x", std::nullopt},
      {"a reserved character outside quotes", "prog $HOME", std::nullopt},
      {"text glued to a closing quote", "\"prog\"x", std::nullopt},
  };
  for (const auto& c : execCases) EXPECT_EQ(platform::fs::execArguments(c.exec), c.arguments) << c.name;

  struct FileCase {
    const char* name;
    std::string text;
    bool parsed;
  } fileCases[] = {
      {"no group", "Exec=prog\n", false},
      {"another group first", "[Other]\nExec=x\n[Desktop Entry]\nExec=prog\n", false},
      {"a line without a key", "[Desktop Entry]\njust text\n", false},
      {"the entry group twice", "[Desktop Entry]\nExec=a\n[Desktop Entry]\nExec=b\n", false},
      {"comments, blanks and a later group", "# c\n\n[Desktop Entry]\nName=x\n[Desktop Action n]\nExec=y\n", true},
      {"over the size limit", "[Desktop Entry]\nName=" + std::string(platform::fs::maxDesktopEntryBytes, 'x'), false},
  };
  for (const auto& c : fileCases) EXPECT_EQ(platform::fs::parseDesktopEntry(c.text).has_value(), c.parsed) << c.name;

  const auto entry = platform::fs::parseDesktopEntry(
      "[Desktop Entry]\nName=First\nName=Second\nName[de]=Erster\nComment=a\\sb\\nc\\\\d\\;e\n");
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry->find("Name"), "First");
  EXPECT_EQ(*entry->find("Name[de]"), "Erster");
  EXPECT_EQ(*entry->find("Comment"), "a b\nc\\d\\;e");
}

}  // namespace
}  // namespace murmurquill

#include "launcher/Progress/ProgressWindow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include "launcher/InstallationView/InstallationView.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/InheritableProcessHandle.h"
#include "platform/sync/InheritableHandles.h"
#include "platform/sysinfo/SystemIdentity.h"
#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/winmsg/Window.h"
#include "platform/core/ThreadTestSupport.h"
#include "platform/xdisplay/DesktopTrayTestSupport.h"
#include "platform/core/ToolkitLeakSuppressions.h"

MQ_SUPPRESS_TOOLKIT_LEAKS("")

namespace murmurquill::launcher {
namespace {

namespace fs = std::filesystem;
namespace process = platform::process;
namespace sync = platform::sync;
using namespace std::chrono_literals;

// The three descriptors a launcher hands its child, made here; the service gets copies.
struct Channel {
  sync::SharedWordRecord record = *sync::SharedWordRecord::create(progressRecord::words);
  sync::InheritableEvent shown = *sync::InheritableEvent::create();
  process::InheritableProcessHandle launcher = *process::InheritableProcessHandle::openOwn();
  explicit Channel(std::uint32_t schema = 1) { record.exchange(progressRecord::schema, schema); }
  UpdateProgressService service() {
    return UpdateProgressService(::dup(record.descriptor()), ::dup(shown.descriptor()), ::dup(launcher.descriptor()));
  }
};

TEST(UpdateProgressService, TurnsTheRecordIntoUpdateSnapshots) {
  Channel channel;
  auto service = channel.service();
  struct Case {
    std::uint32_t stage;
    std::int32_t shown;
  };
  for (const auto& c : {Case{0, 0}, Case{2, 0}, Case{3, 3}, Case{4, 4}, Case{7, 0}, Case{0xFFFFFFFF, 0}}) {
    channel.record.exchange(progressRecord::stage, c.stage);
    const auto s = service.snapshot();
    EXPECT_EQ(s.stage, c.shown) << c.stage;
    EXPECT_TRUE(s.updateMode);
    EXPECT_FALSE(s.finished);
  }
  // The process id counts only once the launcher says the window is done.
  channel.record.exchange(progressRecord::foregroundProcessId, 4242);
  EXPECT_EQ(service.snapshot().foregroundProcessId, 0u);
  channel.record.exchange(progressRecord::finished, 1);
  EXPECT_TRUE(service.snapshot().finished);
  EXPECT_EQ(service.snapshot().foregroundProcessId, 4242u);
  service.signalShown();
  EXPECT_TRUE(channel.shown.isSet());
}

TEST(UpdateProgressService, RefusesAnUnusableChannel) {
  Channel wrongSchema(2);
  EXPECT_THROW(
      {
        try {
          wrongSchema.service();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "update_progress_schema_invalid");
          throw;
        }
      },
      std::runtime_error);
  Channel channel;
  // A record's place given an event, and numbers that are not descriptors.
  const struct {
    int mapping, shown, launcher;
  } cases[] = {
      {::dup(channel.shown.descriptor()), ::dup(channel.shown.descriptor()), ::dup(channel.launcher.descriptor())},
      {::dup(channel.record.descriptor()), ::dup(channel.record.descriptor()), ::dup(channel.launcher.descriptor())},
      {::dup(channel.record.descriptor()), ::dup(channel.shown.descriptor()), 987654}};
  for (const auto& c : cases) {
    try {
      UpdateProgressService(c.mapping, c.shown, c.launcher);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "update_progress_channel_invalid");
    }
  }
}

// The window speaks the user's preferred interface language as the launcher's boxes do: each
// tag is read as the shipped language it names ("zh-CN", what LANG=zh_CN gives, is simplified
// Chinese), and a first language that is not shipped gives way to the next one.
TEST(UpdateProgressTexts, TheUsersFirstShippedLanguageChoosesTheTexts) {
  const std::u16string chinese = u"正在安装更新……", portuguese = u"Instalando atualização...",
                       english = u"Installing update...";
  struct Case {
    std::vector<std::string> languages;
    const std::u16string& installing;
  };
  const Case cases[] = {
      {{"zh-CN"}, chinese},
      {{"zh-Hans"}, chinese},
      {{"zh"}, chinese},
      {{"zh-SG"}, chinese},
      {{"pt-BR"}, portuguese},
      {{"pt"}, portuguese},
      {{"en-GB"}, english},
      {{"zh-TW", "pt-BR"}, portuguese},
      {{"zh-HK"}, english},
      {{"pt-PT"}, english},
      {{"fr-FR", "zh-CN"}, chinese},
      {{"fr-FR"}, english},
      {{}, english},
  };
  for (const auto& c : cases) {
    platform::sysinfo::ScopedSystemIdentityOverride languages{
        {.uiLanguages = c.languages, .defaultUiLanguage = std::optional<std::string>()}};
    EXPECT_EQ(progressTexts()[3], c.installing) << testing::PrintToString(c.languages);
  }
  // The shipped tags themselves, exactly.
  EXPECT_EQ(progressTextsFor("zh-Hans")[3], chinese);
  EXPECT_EQ(progressTextsFor("pt-BR")[3], portuguese);
  EXPECT_EQ(progressTextsFor("en-US")[3], english);
}

class ProgressWindowProgram : public testing::Test {
 protected:
  ProgressWindowProgram() : root_(fs::temp_directory_path() / ("mq-progress-" + std::to_string(::getpid()))) {}
  ~ProgressWindowProgram() override { fs::remove_all(root_); }
  ProgressWindowSettings settings() const { return {MQ_LAUNCHER_PATH, root_, 10s}; }
  fs::path root_;
};

TEST_F(ProgressWindowProgram, CloseWithoutOpenDoesNothing) {
  ProgressWindow window(settings());
  window.close(0);
  window.setState(4);
  EXPECT_FALSE(window.isOpen());
  EXPECT_FALSE(fs::exists(root_ / updateProgressFolder));
}

TEST_F(ProgressWindowProgram, OpenTwiceLeavesOneChildAndCloseRemovesIt) {
  ProgressWindow window(settings());
  ASSERT_TRUE(window.open());
  const auto first = window.childProcessId();
  ASSERT_TRUE(first);
  const fs::path folder = window.temporaryDirectory();
  EXPECT_EQ(folder.parent_path(), root_ / updateProgressFolder);
  EXPECT_EQ(folder.filename().string().size(), 32u);
  EXPECT_EQ(fs::symlink_status(folder).permissions(), fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(folder / updateProgressExecutable));
  const auto found = platform::winmsg::findWindow(installationWindowClass, updateProgressWindowTitle);
  ASSERT_TRUE(found);
  EXPECT_EQ(platform::winmsg::windowProcessId(*found), *first);

  EXPECT_TRUE(window.open());
  EXPECT_EQ(window.childProcessId(), first);
  window.setState(4);
  window.close(4242);
  EXPECT_FALSE(window.isOpen());
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(root_ / updateProgressFolder)) << "no empty folder is left";
  EXPECT_FALSE(platform::winmsg::findWindow(installationWindowClass, updateProgressWindowTitle));
  // Open again after a close: a new child.
  ASSERT_TRUE(window.open());
  EXPECT_NE(window.childProcessId(), first);
}

// Starts the progress mode of the launcher by hand on the given channel.
std::unique_ptr<process::ChildProcess> startChild(Channel& channel, const process::InheritableProcessHandle& launcher) {
  process::ChildProcessOptions options;
  options.program = MQ_LAUNCHER_PATH;
  options.arguments = {updateProgressSwitch, std::to_string(channel.record.descriptor()),
                       std::to_string(channel.shown.descriptor()), std::to_string(launcher.descriptor())};
  options.inheritedDescriptors = {channel.record.descriptor(), channel.shown.descriptor(), launcher.descriptor()};
  return process::ChildProcess::start(options);
}

TEST_F(ProgressWindowProgram, ChildRefusesAnotherSchemaWithoutAWindow) {
  Channel channel(2);
  auto child = startChild(channel, channel.launcher);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->waitFor(10s), 1);
  EXPECT_FALSE(channel.shown.isSet());
}

TEST_F(ProgressWindowProgram, ChildClosesItsWindowWhenTheLauncherEnds) {
  // A stand-in launcher that the test ends while the window shows.
  process::ChildProcessOptions sleeper;
  sleeper.program = "/bin/sleep";
  sleeper.arguments = {"60"};
  auto stand = process::ChildProcess::start(sleeper);
  ASSERT_TRUE(stand);
  auto standHandle = process::InheritableProcessHandle::open(static_cast<int>(stand->id()));
  ASSERT_TRUE(standHandle);
  Channel channel;
  auto child = startChild(channel, *standHandle);
  ASSERT_TRUE(child);
  ASSERT_TRUE(channel.shown.wait(10s));
  EXPECT_FALSE(child->waitFor(0ms));
  stand->kill();
  EXPECT_EQ(child->waitFor(10s), 0);
}

TEST_F(ProgressWindowProgram, ChildEndsWhenTheRecordSaysFinished) {
  Channel channel;
  auto child = startChild(channel, channel.launcher);
  ASSERT_TRUE(child);
  ASSERT_TRUE(channel.shown.wait(10s));
  channel.record.exchange(progressRecord::stage, 4);
  channel.record.exchange(progressRecord::foregroundProcessId, 4242);
  channel.record.exchange(progressRecord::finished, 1);
  EXPECT_EQ(child->waitFor(10s), 0);
}

bool reachedWithin10s(const std::function<bool()>& condition) {
  // Another process's window: no event of ours to wait on.
  return platform::becomesTrue(condition, 10s, 20ms);
}

// The progress window on the user's display takes a click: the close glyph while the update runs
// hides it (the update goes on), as the user's press and release there ask.
TEST_F(ProgressWindowProgram, OnTheDisplayAClickOnTheCloseGlyphHidesTheWindowWhileTheUpdateGoesOn) {
  platform::testing::ScopedDesktopSession session;
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
  platform::xdisplay::testing::User user;
  ProgressWindow window(settings());
  ASSERT_TRUE(window.open());
  window.setState(3);
  const std::uint32_t child = *window.childProcessId();
  std::uint32_t shown = 0;
  ASSERT_TRUE(reachedWithin10s([&] { return (shown = user.shownWindowOf(child)) != 0; }))
      << "the progress window is not on the display";
  EXPECT_EQ(user.property(shown, "_NET_WM_NAME"), "Murmur Quill");
  const auto [left, top] = user.originOf(shown);
  const int width = user.widthOf(shown);
  ASSERT_GT(width, 48);
  // The close glyph: the 48 × 48 square in the top right corner at 96 dpi.
  user.click(left + width - 24, top + 24);
  EXPECT_TRUE(reachedWithin10s([&] { return !user.isMapped(shown); })) << "the click did not reach the window";
  // The child still runs: asked again, it brings the same window back.
  EXPECT_TRUE(window.open());
  EXPECT_EQ(window.childProcessId(), child);
  EXPECT_TRUE(reachedWithin10s([&] { return user.isMapped(shown); }));
  window.close(0);
  EXPECT_FALSE(window.isOpen());
}

}  // namespace
}  // namespace murmurquill::launcher

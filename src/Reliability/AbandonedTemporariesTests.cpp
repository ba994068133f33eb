// The writers that replace their file through the platform's durable replace leave a temp sibling
// when they are killed mid-save. Each one's start removes those of its own file whose writer is
// gone, and only those: a live writer's, another file's and a link stay.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "App/NativeShell/Auth/NativeAuthBootstrapStatus.h"
#include "App/NativeShell/Application/NativeShellHangMonitor.h"
#include "App/NativeShell/Launcher/ProtocolWatcher.h"
#include "App/NativeShell/Entry/StartupFiles.h"
#include "Services/Audio/RecordingOutputMute.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using platform::testing::replaceTemporaryName;

// A process of this user that stays alive while the test runs: a second instance mid-save.
class SecondInstance {
 public:
  SecondInstance() : pid_(::fork()) {
    if (pid_ == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ~SecondInstance() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  SecondInstance(const SecondInstance&) = delete;
  SecondInstance& operator=(const SecondInstance&) = delete;
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

 private:
  pid_t pid_;
};

struct Writer {
  const char* name;
  const char* file;  // the file it replaces, in the folder
  std::function<void(const fs::path& folder)> start;
};

std::vector<Writer> writers() {
  return {
      {"output mute state", "output-mute-state.json",
       [](const fs::path& folder) {
         // The worker's first act is the restore from the state file; destruction waits for it.
         RecordingOutputMute mute(folder / recordingOutputMuteStateFileName);
       }},
      {"start-up files", "startup-stage.txt",
       [](const fs::path& folder) { removeAbandonedStateFileTemporaries(folder); }},
      {"start-up state file", "widget-health.json",
       [](const fs::path& folder) { removeAbandonedStateFileTemporaries(folder); }},
      {"protocol watcher request", "protocol-guard-4242-133000000000000000.json",
       [](const fs::path& folder) {
         // A watcher that cannot start: the request folder is cleared before the start is tried.
         platform::testing::writeFileBytes(folder / "not-a-program", "");
         EXPECT_THROW(startProtocolWatcher(folder / "not-a-program", folder), std::runtime_error);
       }},
      {"hang monitor", "native-hang.json",
       [](const fs::path& folder) {
         auto monitor = NativeShellHangMonitor::create(std::make_shared<ManualSerialExecutor>(),
                                                       folder / "native-hang.json", 5000);
         monitor->stop();
       }},
      {"validation status", "auth-bootstrap-status.json",
       [](const fs::path& folder) { NativeAuthBootstrapStatusWriter writer(folder / "auth-bootstrap-status.json"); }},
  };
}

TEST(AbandonedTemporaries, EachWritersStartRemovesWhatAKilledSaveLeftAndNothingElse) {
  SecondInstance second;
  ASSERT_GT(second.pid(), 0u);
  for (const auto& writer : writers()) {
    SCOPED_TRACE(writer.name);
    platform::testing::TempFolder temp;
    const fs::path folder = temp / "state";
    fs::create_directories(folder);
    const fs::path outside = temp / "outside.json";
    platform::testing::writeFileBytes(outside, "outside");

    const fs::path killed = folder / replaceTemporaryName(writer.file, platform::testing::processIdNeverAlive(), 0);
    const fs::path killedAgain =
        folder / replaceTemporaryName(writer.file, platform::testing::processIdNeverAlive(), 9);
    const fs::path stillWriting = folder / replaceTemporaryName(writer.file, second.pid(), 0);
    const fs::path link = folder / replaceTemporaryName(writer.file, platform::testing::processIdNeverAlive(), 3);
    const fs::path good = folder / writer.file;
    for (const auto& path : {killed, killedAgain, stillWriting}) platform::testing::writeFileBytes(path, "{\"half");
    fs::create_symlink(outside, link);
    platform::testing::writeFileBytes(good, "{}");
    platform::testing::writeFileBytes(folder / "notes.txt.tmp", "someone else's");

    writer.start(folder);

    EXPECT_FALSE(fs::exists(killed));
    EXPECT_FALSE(fs::exists(killedAgain));
    EXPECT_TRUE(fs::exists(stillWriting)) << "a live writer's save in flight stays";
    EXPECT_TRUE(fs::is_symlink(link)) << "a link is neither followed nor removed";
    EXPECT_EQ(platform::testing::readFileBytes(outside), "outside");
    EXPECT_TRUE(fs::exists(folder / "notes.txt.tmp"));
  }
}

}  // namespace
}  // namespace murmurquill

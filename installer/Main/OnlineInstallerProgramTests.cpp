// The built online installer as a user starts it: its answers to the command line, and a second
// start that hands over to the first.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <functional>
#include <thread>

#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/ThreadTestSupport.h"
#include "platform/core/Environment.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/process/ChildProcess.h"
#include "platform/winmsg/Window.h"
#include "platform/xdisplay/DesktopTrayTestSupport.h"
#include "standins/common/LoopbackHttpServer.h"

namespace murmurquill {
namespace {
namespace fs = std::filesystem;
using platform::process::ChildProcess;
using platform::process::ChildProcessOptions;

class OnlineInstallerProgram : public ::testing::Test {
 protected:
  ChildProcessOptions options(std::vector<std::string> arguments) {
    ChildProcessOptions o;
    o.program = MQ_ONLINE_INSTALLER;
    o.arguments = std::move(arguments);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "MURMURQUILL_REGISTRY_ROOT"}) {
      const fs::path folder = dir.path() / name;
      fs::create_directories(folder);
      o.environmentOverrides[name] = folder.string();
    }
    o.environmentOverrides["MURMURQUILL_DISTRIBUTION_HOST"] = "http://127.0.0.1:" + std::to_string(silent.port());
    o.killOnDestroy = true;
    return o;
  }
  struct Run {
    int code;
    std::string out, err;
  };
  Run run(std::vector<std::string> arguments) {
    auto o = options(std::move(arguments));
    o.program = "/bin/sh";
    o.arguments = {
        "-c", "\"$0\" \"$@\" > \"" + (dir.path() / "out").string() + "\" 2> \"" + (dir.path() / "err").string() + "\"",
        MQ_ONLINE_INSTALLER};
    for (const auto& a : arguments_) o.arguments.push_back(a);
    auto child = ChildProcess::start(o);
    const auto code = child->waitFor(std::chrono::seconds(60));
    const auto read = [&](const char* name) {
      std::ifstream in(dir.path() / name);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    return {code.value_or(-1), read("out"), read("err")};
  }

  platform::testing::TempFolder dir;
  standins::SilentListener silent;
  std::vector<std::string> arguments_;
};

TEST_F(OnlineInstallerProgram, AnswersHelpAndRefusesOtherCommandLines) {
  arguments_ = {"--help"};
  const auto help = run({});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Usage: murmurquill-setup"), std::string::npos);
  const std::vector<std::vector<std::string>> refused = {
      {"--install"},
      {"--Maintenance", "C:\\MQ", "C:\\s.exe", "1", "2", ""},
      {"--maintenance", "C:\\MQ", "C:\\s.exe", "1", "2"},
      {"--maintenance", "C:\\MQ", "C:\\s.exe", "0x1", "2", ""},
      {"--maintenance", "MQ", "C:\\s.exe", "1", "2", ""},
  };
  for (const auto& arguments : refused) {
    arguments_ = arguments;
    const auto r = run({});
    EXPECT_EQ(r.code, 1) << arguments[0];
    EXPECT_NE(r.err.find("murmurquill-setup: "), std::string::npos) << arguments[0];
  }
}

TEST_F(OnlineInstallerProgram, TheMaintenanceFormRunsTheSelfUpgradeStepAndSendsNothing) {
  // No launcher events and no hand-off: the step gets past the window and fails on the hand-off.
  const fs::path root = dir.path() / "Install";
  fs::create_directories(root);
  arguments_ = {"--maintenance", root.string(), (dir.path() / "setup.exe").string(), "0", "0", ""};
  const auto r = run({});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("status: Failed (installation_failed)"), std::string::npos) << r.out << r.err;
  EXPECT_TRUE(fs::exists(root / "state" / "maintenance-ui" / "last-failure.json"));
  EXPECT_EQ(r.out.find("Downloading"), std::string::npos);
}

TEST_F(OnlineInstallerProgram, ASecondStartBringsTheFirstForwardAndEndsWithZero) {
  // The first installer waits on a distribution host that never answers.
  auto first = ChildProcess::start(options({}));
  ASSERT_TRUE(first);
  std::optional<platform::winmsg::WindowRef> window;
  {
    platform::ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", (dir.path() / "XDG_RUNTIME_DIR").string());
    // Another process's window: the server is asked again in turn.
    platform::becomesTrue([&] { return (window = platform::winmsg::findWindow(u"MurmurQuillInstallation", u"0")).has_value(); },
                          std::chrono::seconds(60), std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(window) << "the first installer never showed its window";
  auto second = ChildProcess::start(options({}));
  EXPECT_EQ(second->waitFor(std::chrono::seconds(60)), 0);
  EXPECT_FALSE(first->waitFor(std::chrono::milliseconds(0))) << "the first installer ended";
  first->kill();
}

bool within30s(const std::function<bool()>& condition) {
  // Another process: nothing to wait on.
  return platform::becomesTrue(condition, std::chrono::seconds(30), std::chrono::milliseconds(20));
}

// On a display the installer lasts as long as its window, so its final status stays in reach;
// the window's close glyph, clicked through the X server, then ends the run.
TEST_F(OnlineInstallerProgram, OnTheDisplayAClickOnTheCloseGlyphAtAFinalStatusEndsTheRun) {
  platform::testing::ScopedDesktopSession session;
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
  platform::xdisplay::testing::User user;
  // The maintenance form without a hand-off fails at once and keeps its window at Failed.
  const fs::path root = dir.path() / "Install";
  fs::create_directories(root);
  auto installer =
      ChildProcess::start(options({"--maintenance", root.string(), (dir.path() / "setup.exe").string(), "0", "0", ""}));
  ASSERT_TRUE(installer);
  xcb_window_t shown = 0;
  ASSERT_TRUE(within30s([&] { return (shown = user.shownWindowOf(installer->id())) != 0; }))
      << "the installation window is not on the display";
  ASSERT_TRUE(within30s([&] { return fs::exists(root / "state" / "maintenance-ui" / "last-failure.json"); }))
      << "the run did not reach its final status";
  EXPECT_FALSE(installer->waitFor(std::chrono::milliseconds(0))) << "the run ended while its window was shown";
  const auto [left, top] = user.originOf(shown);
  const int width = user.widthOf(shown);
  ASSERT_GT(width, 48);
  // The close glyph: the 48 x 48 square in the top right corner at 96 dpi.
  user.click(left + width - 24, top + 24);
  EXPECT_EQ(installer->waitFor(std::chrono::seconds(30)), 1) << "the click did not end the run";
}

}  // namespace
}  // namespace murmurquill

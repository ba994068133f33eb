#include "App/NativeShell/Launcher/ProtocolWatcher.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/core/Thread.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;

class ProtocolWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("mq-watcher-" + std::to_string(platform::currentProcessId()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "state");
  }
  void TearDown() override { fs::remove_all(root); }

  // A watcher program: a shell script that reads the ready path from its request.
  fs::path watcher(const std::string& body) {
    const fs::path path = root / "watcher.sh";
    std::ofstream out(path);
    out << "#!/bin/sh\n"
        << "request=\"$2\"\n"
        << "ready=$(sed -e 's/.*\"readyPath\":\"\\([^\"]*\\)\".*/\\1/' \"$request\")\n"
        << body << "\n";
    out.close();
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  fs::path root;
};

TEST_F(ProtocolWatcherTest, ReadyWatcherLetsStartUpGoOn) {
  EXPECT_NO_THROW(startProtocolWatcher(watcher("printf '{\"ready\":true}' > \"$ready\""), root / "state"));
  std::size_t requests = 0;
  for (const auto& e : fs::directory_iterator(root / "state")) {
    const auto name = e.path().filename().string();
    if (name.size() > 5 && name.ends_with(".json") && !name.ends_with(".ready.json")) {
      ++requests;
      std::ifstream in(e.path());
      auto json = nlohmann::json::parse(in);
      EXPECT_EQ(json["processId"], platform::currentProcessId());
      EXPECT_EQ(name, protocolWatcherRequestName(platform::currentProcessId(), json["createdAt"].get<std::uint64_t>()));
    }
  }
  EXPECT_EQ(requests, 1u);
}

TEST_F(ProtocolWatcherTest, FailuresCarryTheirReason) {
  struct Case {
    std::string_view name;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {"ready false ends the wait", "printf '{\"ready\":false}' > \"$ready\"", "Protocol watcher did not become ready"},
      {"watcher that ends without a ready file", "exit 0", "Protocol watcher did not become ready"},
      {"ready file written in two parts",
       "printf '{\"rea' > \"$ready\"; sleep 0.05; printf '{\"ready\":true}' > \"$ready\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "state");
    fs::create_directories(root / "state");
    auto path = watcher(c.body);
    if (c.expected.empty()) {
      EXPECT_NO_THROW(startProtocolWatcher(path, root / "state"));
      continue;
    }
    try {
      startProtocolWatcher(path, root / "state");
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.expected);
    }
  }
}

TEST_F(ProtocolWatcherTest, RelativeOrDirectoryWatcherIsMissing) {
  for (const fs::path& p : {fs::path("watcher.sh"), root}) {
    try {
      startProtocolWatcher(p, root / "state");
      ADD_FAILURE() << "no error for " << p;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Missing protocol watcher");
    }
  }
}

TEST_F(ProtocolWatcherTest, WatcherThatCannotBeStartedSaysSo) {
  const fs::path path = watcher("exit 0");
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);  // a file, but no program
  try {
    startProtocolWatcher(path, root / "state");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Protocol watcher could not start outside the debugger Job");
  }
}

// The application's side of the next test: it leads a process group of its own, so that the
// parent can signal that whole group as a terminal's Ctrl+C does, starts the watcher and waits.
TEST(ProtocolWatcherChild, DISABLED_ApplicationThatStartedTheWatcher) {
  if (!platform::testing::isTestChild()) GTEST_SKIP();
  ASSERT_EQ(::setpgid(0, 0), 0);
  startProtocolWatcher(std::getenv("MQ_TEST_WATCHER"), std::getenv("MQ_TEST_WATCHER_STATE"));
  platform::testing::signalParentReady();
  while (true) ::pause();
}

TEST_F(ProtocolWatcherTest, WatcherRunsInASessionOfItsOwnAndOutlivesTheApplicationsGroup) {
  // The watcher notes its process and session ids, reports ready and runs until told to stop.
  const fs::path path = watcher(
      "printf '%s %s' $$ \"$(cut -d' ' -f6 /proc/$$/stat)\" > \"$ready.who\"\n"
      "printf '{\"ready\":true}' > \"$ready\"\n"
      "while [ ! -e \"$ready.stop\" ]; do sleep 0.05; done");
  platform::testing::ChildProcess application(
      "ProtocolWatcherChild.DISABLED_ApplicationThatStartedTheWatcher",
      {{"MQ_TEST_WATCHER", path.string()}, {"MQ_TEST_WATCHER_STATE", (root / "state").string()}});
  ASSERT_TRUE(application.waitReady(std::chrono::seconds(30)));
  const pid_t applicationSession = ::getsid(application.processId());
  ASSERT_EQ(::kill(-application.processId(), SIGTERM), 0);
  EXPECT_EQ(application.wait(), 128 + SIGTERM);

  fs::path who;
  for (const auto& e : fs::directory_iterator(root / "state")) {
    if (e.path().string().ends_with(".who")) who = e.path();
  }
  ASSERT_FALSE(who.empty());
  pid_t watcherPid = 0;
  pid_t watcherSession = 0;
  std::ifstream(who) >> watcherPid >> watcherSession;
  ASSERT_GT(watcherPid, 0);
  EXPECT_EQ(watcherSession, watcherPid) << "it leads a session of its own";
  EXPECT_NE(watcherSession, applicationSession);
  std::ifstream stat("/proc/" + std::to_string(watcherPid) + "/stat");
  std::string pidText, name, state;
  stat >> pidText >> name >> state;
  // Running, sleeping, or in a disk wait (a loaded machine pages the program in): alive, not a zombie.
  EXPECT_TRUE(state == "S" || state == "R" || state == "D") << "still running after the application ended: " << state;
  ::kill(watcherPid, SIGKILL);
}

TEST(ProtocolWatcherRequest, CompactWithMembersInOrder) {
  EXPECT_EQ(protocolWatcherRequestJson("app --x", 133, 42, "/s/r.ready.json"),
            "{\"commandLine\":\"app --x\",\"createdAt\":133,\"processId\":42,\"readyPath\":\"/s/r.ready.json\"}");
}

}  // namespace
}  // namespace murmurquill

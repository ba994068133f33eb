// A process of the application dies inside its crash-reporting scope, with the crash record
// helper that the scope's registration started beside it; the next start sends what the crash
// left. Whichever side took the crash (the helper's record or the in-process envelope), the
// crash intake receives one report of it, never two.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

#include "Services/Foundation/CrashReporting/CrashReporting.h"
#include "platform/core/Environment.h"
#include "platform/crash/CrashClient.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/process/ChildProcess.h"
#include "platform/registry/Registry.h"
#include "standins/crash_intake/CrashIntake.h"

namespace murmurquill {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

constexpr auto bound = std::chrono::seconds(20);

class OneReportPerCrash : public ::testing::Test {
 protected:
  OneReportPerCrash() {
    fs::create_directories(install() / "versions" / "1.0" / "app");
    // On this system the registered plug-in is the helper program itself.
    fs::create_symlink(MQ_WER_HELPER, plugin());
  }
  fs::path install() const { return dir.path() / "install"; }
  fs::path plugin() const { return install() / "MurmurQuill.Wer.dll"; }
  fs::path database() const {
    return dir.path() / "local" / "MurmurQuill" / "CrashReports" / "production" / "native_app";
  }

  int crash(const std::string& how) {
    platform::process::ChildProcessOptions o;
    o.program = MQ_WER_SCOPE_CRASH_CHILD;
    o.arguments = {intake.dsn(), dir.path().string(), how};
    o.environmentOverrides["XDG_RUNTIME_DIR"] = dir.path().string();
    o.environmentOverrides["MURMURQUILL_REGISTRY_ROOT"] = (dir.path() / "hive").string();
    o.environmentOverrides["ASAN_OPTIONS"] = "handle_abort=0:handle_segv=0:detect_leaks=0";
    o.killOnDestroy = true;
    auto child = platform::process::ChildProcess::start(o);
    if (!child) return -1;
    return child->waitFor(std::chrono::seconds(60)).value_or(-1);
  }

  // The next start of the application: it sends everything the crashed run left, then ends.
  std::vector<json> nextStartSends() {
    const std::size_t before = intake.envelopes().size();
    {
      CrashReportingSettings s;
      s.dsn = intake.dsn();
      s.registry = platform::registry::RegistryHive(dir.path() / "hive");
      s.handleFatalSignals = false;
      s.executablePath = install() / "versions" / "1.0" / "app" / "MurmurQuill.exe";
      CrashReporting next("native_app", "3.1.4", std::move(s));
      EXPECT_TRUE(next.started());
      EXPECT_TRUE(platform::crash::flushEvents(bound));
    }
    std::vector<json> sent;
    const auto all = intake.envelopes();
    for (std::size_t i = before; i < all.size(); ++i) sent.push_back(json::parse(all[i].payload));
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(database() / "cache", ec)) {
      ADD_FAILURE() << "left for a later start: " << e.path().filename();
    }
    return sent;
  }

  platform::testing::TempFolder dir;
  platform::ScopedEnvironmentVariable localAppData{"LOCALAPPDATA", (dir.path() / "local").string()};
  platform::ScopedEnvironmentVariable registryRoot{"MURMURQUILL_REGISTRY_ROOT", (dir.path() / "hive").string()};
  standins::CrashIntake intake;
};

std::string typeOf(const json& event) { return event["exception"]["values"][0]["type"].get<std::string>(); }
std::string mechanismOf(const json& event) {
  return event["exception"]["values"][0]["mechanism"]["type"].get<std::string>();
}

bool aFrameLiesIn(const json& event, const std::string& module) {
  for (const auto& image : event["debug_meta"]["images"]) {
    if (image["code_file"] != module) continue;
    const auto base = std::stoull(image["image_addr"].get<std::string>(), nullptr, 16);
    const auto size = image["image_size"].get<std::uint64_t>();
    for (const auto& frame : event["exception"]["values"][0]["stacktrace"]["frames"]) {
      const auto pc = std::stoull(frame["instruction_addr"].get<std::string>(), nullptr, 16);
      if (pc >= base && pc < base + size) return true;
    }
  }
  return false;
}

TEST_F(OneReportPerCrash, EachCrashReachesTheIntakeOnceFromTheSideThatTookIt) {
  struct Case {
    const char* how;
    int exitCode;
    const char* type;
    const char* mechanism;
    int fastFailCode;  // -1: none
  };
  for (const auto& c : {
           Case{"heap", 128 + SIGABRT, "Windows fatal exception 0xc0000374", "windows.wer", -1},
           Case{"stack", 128 + SIGABRT, "Windows fatal exception 0xc0000409", "windows.wer", 2},
           Case{"fortify", 128 + SIGABRT, "Windows fatal exception 0xc0000409", "windows.wer", 8},
           Case{"terminate", 128 + SIGABRT, "Windows fatal exception 0xc0000602", "windows.wer", -1},
           Case{"abort", 128 + SIGABRT, "Windows fatal exception 0xc0000602", "windows.wer", -1},
           // The helper takes none of these: the in-process client reports them.
           Case{"segv", 128 + SIGSEGV, "SIGSEGV", "signalhandler", -1},
           Case{"killed", 128 + SIGABRT, "SIGABRT", "signalhandler", -1},
       }) {
    ASSERT_EQ(crash(c.how), c.exitCode) << c.how << ": the child died of its failure, inside its scope";
    const auto sent = nextStartSends();
    ASSERT_EQ(sent.size(), 1u) << c.how;
    EXPECT_EQ(typeOf(sent[0]), c.type) << c.how;
    EXPECT_EQ(mechanismOf(sent[0]), c.mechanism) << c.how;
    EXPECT_EQ(sent[0]["release"], "3.1.4") << c.how;
    if (c.fastFailCode >= 0) {
      EXPECT_EQ(sent[0]["extra"]["fast_fail_code"], c.fastFailCode) << c.how;
    } else {
      EXPECT_FALSE(sent[0].contains("extra") && sent[0]["extra"].contains("fast_fail_code")) << c.how;
    }
    if (std::string(c.mechanism) == "windows.wer") {
      // Walked from the registers the handler passed: out of glibc's abort into the program.
      EXPECT_TRUE(aFrameLiesIn(sent[0], "mq_wer_scope_crash_child")) << c.how;
    }
    EXPECT_TRUE(nextStartSends().empty()) << c.how << ": a later start sends nothing more";
  }
}

TEST_F(OneReportPerCrash, AHelperThatCannotFillTheRecordLeavesTheCrashToTheProcess) {
  // A helper that runs but never answers: the process waits its bound, then reports itself.
  fs::remove(plugin());
  std::ofstream(plugin()) << "#!/bin/sh\nexec cat <&3 >/dev/null\n";
  fs::permissions(plugin(), fs::perms::owner_all);
  ASSERT_EQ(crash("terminate"), 128 + SIGABRT);
  auto sent = nextStartSends();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(typeOf(sent[0]), "SIGABRT");
}

}  // namespace
}  // namespace murmurquill

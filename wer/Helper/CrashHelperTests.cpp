// A child process prepares its crash record, starts its helper and dies; what the helper filled
// is imported by the next start as one report, and a crash the helper does not take is reported
// in-process instead, never both.

#include <gtest/gtest.h>

#include <fstream>

#include "Services/Foundation/CrashRecord/WerCrashRecord.h"
#include "Services/Foundation/CrashReporting/CrashConsent.h"
#include "Services/Foundation/CrashReporting/WerCrashRecords.h"
#include "platform/fs/FsTestSupport.h"
#include "wer/Core/CrashHelperLink.h"
#include "platform/process/ChildProcess.h"
#include "platform/registry/Registry.h"

namespace murmurquill {
namespace {
namespace fs = std::filesystem;

// Gives each test its own crash database, plug-in folder and registry under one temporary folder.
// crash runs a child against them to its end; files and importedReports then examine what it left
// behind.
class CrashHelper : public ::testing::Test {
 protected:
  CrashHelper() {
    fs::create_directories(database);
    fs::create_directories(plugins);
    std::ofstream(plugins / std::string(werPluginFileName)) << "plug-in";
  }
  // Returns the child's exit code, with death by signal n seen as 128 + n: 134 for an abort, 139
  // for a segmentation fault. A child that did not start or did not end within 60 seconds gives
  // -1.
  int crash(const std::string& how) {
    platform::process::ChildProcessOptions o;
    o.program = MQ_WER_CRASH_CHILD;
    o.arguments = {MQ_WER_HELPER, database.string(), plugins.string(), how};
    o.environmentOverrides["XDG_RUNTIME_DIR"] = dir.path().string();
    o.environmentOverrides["MURMURQUILL_REGISTRY_ROOT"] = (dir.path() / "registry").string();
    // Keeps AddressSanitizer, where it is built in, from handling these two signals itself; the
    // child's own handler has to receive them.
    o.environmentOverrides["ASAN_OPTIONS"] = "handle_abort=0:handle_segv=0";
    o.killOnDestroy = true;
    auto child = platform::process::ChildProcess::start(o);
    if (!child) return -1;
    return child->waitFor(std::chrono::seconds(60)).value_or(-1);
  }
  // Matches either the whole extension or the start of the name, so one function serves both
  // ".wer" and "in-process-". Subfolders are not searched.
  std::vector<fs::path> files(std::string_view prefixOrExtension) const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(database)) {
      const auto name = e.path().filename().string();
      if (e.path().extension() == prefixOrExtension || name.starts_with(prefixOrExtension)) found.push_back(e.path());
    }
    return found;
  }
  static std::vector<std::uint8_t> bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Runs an import and then counts all envelopes in the cache, not just new ones. A repeated call
  // therefore shows whether a crash was imported twice.
  std::size_t importedReports() {
    importWindowsErrorReports(database, "application", [] { return true; });
    std::size_t n = 0;
    std::error_code ec;
    // With the error code a missing cache folder counts as 0 reports and does not throw.
    for (const auto& e : fs::directory_iterator(database / "cache", ec)) n += e.is_regular_file();
    return n;
  }

  // Must stay the first member: the two paths below are initialised from it in order of
  // declaration.
  platform::testing::TempFolder dir;
  fs::path database = dir.path() / "crash";
  fs::path plugins = dir.path() / "program";
};

TEST_F(CrashHelper, TheThreeFailuresItTakesLeaveOneFilledRecordAndNoInProcessReport) {
  struct Case {
    const char* how;
    std::uint32_t code;
    std::uint32_t hasFastFail;
  };
  for (const auto& c : {Case{"heap", werRecord::heapCorruption, 0}, Case{"stack", werRecord::stackBufferOverrun, 1},
                        Case{"terminate", werRecord::failFast, 0}}) {
    // Each round starts with an empty database, or the files of the previous failure would be
    // counted again.
    fs::remove_all(database);
    fs::create_directories(database);
    EXPECT_EQ(crash(c.how), 128 + 6) << c.how;
    const auto records = files(".wer");
    ASSERT_EQ(records.size(), 1u) << c.how;
    const auto bytes = bytesOf(records[0]);
    ASSERT_EQ(checkWerSection(bytes), WerRecordCheck::accepted) << c.how;
    const auto record =
        decodeWerCrashRecord(std::span<const std::uint8_t, werRecord::recordSize>(bytes.data(), werRecord::recordSize));
    EXPECT_EQ(record.exceptionCode, c.code) << c.how;
    EXPECT_EQ(record.hasFastFailCode, c.hasFastFail) << c.how;
    // The child writes this address before it fails. It stays 0 if the file is missing or
    // unreadable, which the assertion catches.
    std::uint64_t failAt = 0;
    std::ifstream(database / "fail-at") >> failAt;
    ASSERT_NE(failAt, 0u);
    bool failing = false;
    for (std::uint32_t i = 0; i < record.frameCount; ++i) {
      // A recorded frame holds an address within the function, not its start, so a window of 512
      // bytes behind the start is accepted.
      failing = failing || (record.frames[i] > failAt && record.frames[i] < failAt + 512);
    }
    EXPECT_TRUE(failing) << c.how << ": the failing function is among the frames";
    bool child = false;
    for (std::uint32_t i = 0; i < record.moduleCount; ++i) {
      child = child || werModuleText(record.modules[i].imageName) == "mq_wer_crash_child";
    }
    EXPECT_TRUE(child) << c.how << ": the crashed program is among the modules";
    EXPECT_TRUE(files("in-process-").empty()) << c.how;
    EXPECT_EQ(importedReports(), 1u) << c.how;
    EXPECT_EQ(importedReports(), 1u) << c.how << ": imported once";
  }
}

// The child holds its helper stopped during a wait of 50 ms, then lets it go on and stores the
// answer that arrives. This makes the late answer certain without relying on a slow machine.
TEST_F(CrashHelper, AnAnswerAfterTheProcessGaveUpLeavesTheRecordUnpublished) {
  // The process waited its bound, reported the crash itself, and only then did the helper answer
  // that it filled the record: the record must not become a second report.
  EXPECT_EQ(crash("late"), 128 + 6);
  std::string answer;
  std::ifstream(database / "late-answer") >> answer;
  EXPECT_EQ(answer, "T") << "the helper did fill the record, after the wait";
  EXPECT_EQ(files("in-process-").size(), 1u);
  const auto records = files(".wer");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(checkWerSection(bytesOf(records[0])), WerRecordCheck::notReady);
  EXPECT_EQ(importedReports(), 0u);
}

TEST_F(CrashHelper, OtherCrashesAndCrashesWithoutConsentAreReportedInProcessOnly) {
  // For this failure the child sets no code, so its handler does not ask the helper at all.
  EXPECT_EQ(crash("segv"), 128 + 11);
  EXPECT_EQ(files("in-process-").size(), 1u);
  EXPECT_EQ(importedReports(), 0u);  // the record stayed empty

  fs::remove_all(database);
  fs::create_directories(database);
  // The same folder that crash hands to the child as registry root, so the switch must be written
  // before the child starts.
  platform::registry::RegistryHive hive(dir.path() / "registry");
  ASSERT_EQ(hive.setDword(diagnosticsKey, startupReportsValue, 0), platform::win32::success);
  // A failure the helper takes when consent is given, as the first test shows, so the refusal here
  // comes from the switch alone.
  EXPECT_EQ(crash("terminate"), 128 + 6);
  EXPECT_EQ(files("in-process-").size(), 1u);
  const auto records = files(".wer");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(checkWerSection(bytesOf(records[0])), WerRecordCheck::badMagic);  // nothing was written
}

TEST_F(CrashHelper, ARequestItCannotFillIsLeftToTheProcess) {
  // This process prepares a record and asks the real helper as a failing thread would.
  WerRecordRegistration registration;
  registerWerPlugin(registration, database, "murmurquill@1.2.3", "", plugins / "MurmurQuill.exe");
  ASSERT_TRUE(registration.hasRecord());
  auto link = platform::crash::startCrashHelper(MQ_WER_HELPER);
  ASSERT_TRUE(link);
  struct Case {
    const char* what;
    std::uint32_t code;
    std::uint64_t pc;
  };
  // One thing is wrong in each request: the first has an accepted code but pc 0, the second a
  // nonzero pc but another code.
  for (const auto& c : {Case{"no counter to walk from", werRecord::failFast, 0},
                        Case{"a code it does not take", 0xC0000005u, 0x1000}}) {
    wer::CrashInput input;
    input.threadId = static_cast<std::uint32_t>(::gettid());
    input.exceptionCode = c.code;
    input.context.pc = c.pc;
    EXPECT_FALSE(wer::askCrashHelper(*link, input, 3000)) << c.what;
  }
  // The helper is stopped before the file is read, so it cannot write to the record after the
  // check.
  platform::crash::stopCrashHelper(*link);
  EXPECT_EQ(checkWerSection(bytesOf(registration.recordPath())), WerRecordCheck::badMagic) << "nothing was written";
}

}  // namespace
}  // namespace murmurquill

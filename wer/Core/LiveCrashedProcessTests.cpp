/*
 * Tests the reader of a live process in two ways: its parser on a fixed maps text, and the whole
 * path with the test process playing the crashed one. In the second, failingFunction fills the
 * registered record from its own stack frame while that frame is still live. The file is then
 * checked, copied aside and imported as a following start would do, which must yield exactly one
 * envelope.
 */
#include "wer/Core/LiveCrashedProcess.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "Services/Foundation/CrashReporting/WerCrashRecords.h"
#include "platform/core/Environment.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/process/ProcessInfo.h"

namespace murmurquill::wer {
namespace {
namespace fs = std::filesystem;

// The two lines of the program merge into one module. The heap, the stack and the nameless mapping
// have no path starting with a slash, "broken line" has too few fields, and "zz-yy" does not read
// as hexadecimal.
TEST(LiveCrashedProcess, ModulesAreTheFileBackedImagesOfTheMap) {
  const std::string maps =
      "55d0c0000000-55d0c0010000 r--p 00000000 08:01 1234 /opt/mq/bin/mq app\n"
      "55d0c0010000-55d0c0050000 r-xp 00010000 08:01 1234 /opt/mq/bin/mq app\n"
      "55d0c1000000-55d0c1021000 rw-p 00000000 00:00 0 [heap]\n"
      "7f0000000000-7f0000020000 r-xp 00000000 08:01 99 /usr/lib/x86_64-linux-gnu/libc.so.6\n"
      "7f0000030000-7f0000031000 rw-p 00000000 00:00 0\n"
      "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0 [stack]\n"
      "broken line\n"
      "zz-yy r-xp 0 0 0 /bad\n";
  const auto modules = modulesOfMaps(maps);
  ASSERT_EQ(modules.size(), 2u);
  EXPECT_EQ(modules[0].imagePath, "/opt/mq/bin/mq app");  // a name with a blank stays whole
  EXPECT_EQ(modules[0].base, 0x55d0c0000000u);
  // From the lowest start to the highest end: 0x10000 of the first line plus 0x40000 of the
  // second.
  EXPECT_EQ(modules[0].size, 0x50000u);
  EXPECT_EQ(modules[1].imagePath, "/usr/lib/x86_64-linux-gnu/libc.so.6");
}

// Kept out of line so that it has a frame of its own, whose record leads to the caller. The input
// is changed in place, which lets the test compare the recorded pc later.
[[gnu::noinline]] CrashFillOutcome failingFunction(const CrashSectionOpener& opener, CrashInput& input) {
  input.context.pc = reinterpret_cast<std::uint64_t>(&failingFunction) + 1;
  input.context.fp = reinterpret_cast<std::uint64_t>(__builtin_frame_address(0));
  // step refuses a frame pointer below the stack pointer or more than 16 MiB above it; equal
  // values pass with a distance of 0.
  input.context.sp = input.context.fp;
  // No thread id is given, so step skips the remote unwinding and follows frame pointers. A
  // process cannot trace its own threads with ptrace.
  LiveCrashedProcess self(static_cast<std::uint32_t>(::getpid()));
  return fillCrashRecord(
      &input, self, [] { return true; }, opener);
}

TEST(LiveCrashedProcess, FillsThisProcesssPreparedRecordAndTheNextStartImportsIt) {
  platform::testing::TempFolder dir;
  const fs::path database = dir.path() / "crash";
  fs::create_directories(database);
  platform::ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", dir.path().string());
  std::ofstream(dir.path() / std::string(werPluginFileName)) << "plug-in";  // registered beside the program
  // Declared outside the block because the import runs after the registration has ended, as it
  // would in a new process.
  fs::path kept;
  {
    WerRecordRegistration registration;
    registerWerPlugin(registration, database, "murmurquill@1.2.3", "", dir.path() / "MurmurQuill.exe");
    ASSERT_TRUE(registration.hasRecord());
    CrashInput input;
    input.threadId = static_cast<std::uint32_t>(::gettid());
    input.exceptionCode = werRecord::failFast;
    ASSERT_EQ(failingFunction(namedCrashSectionOpener(), input), CrashFillOutcome::written);

    std::ifstream in(registration.recordPath(), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // Must stop the test on failure: the span below takes recordSize bytes from the pointer
    // without looking at the vector's length.
    ASSERT_EQ(checkWerSection(bytes), WerRecordCheck::accepted);
    const auto record =
        decodeWerCrashRecord(std::span<const std::uint8_t, werRecord::recordSize>(bytes.data(), werRecord::recordSize));
    EXPECT_EQ(record.frames[0], input.context.pc);  // the failing function, innermost
    EXPECT_GE(record.frameCount, 2u);               // and its caller, through the frame record
    const auto self = platform::process::processImagePath(static_cast<std::uint32_t>(::getpid()));
    ASSERT_TRUE(self);
    bool found = false;
    for (std::uint32_t i = 0; i < record.moduleCount; ++i) {
      found = found || werModuleText(record.modules[i].imageName) == self->filename().string();
    }
    EXPECT_TRUE(found) << "the test binary is among the modules";
    // The crashed process would stop here; keep its record as the crash leaves it.
    kept = dir.path() / "next-start" / registration.recordPath().filename();
    fs::create_directories(kept.parent_path());
    fs::copy_file(registration.recordPath(), kept);
  }
  importWindowsErrorReports(kept.parent_path(), "application", [] { return true; });
  std::size_t envelopes = 0;
  for (const auto& entry : fs::directory_iterator(kept.parent_path() / "cache")) envelopes += entry.is_regular_file();
  EXPECT_EQ(envelopes, 1u);
  // The import takes the record away, so another start would not find the same crash again.
  EXPECT_FALSE(fs::exists(kept));
}

}  // namespace
}  // namespace murmurquill::wer

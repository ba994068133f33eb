// The recovery record a previous run left, read at start (for this run and for another run's
// record, with the window placement restored) and saved again.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "App/Runtime/NativeApplicationRecovery.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "fuzz/FuzzScratch.h"

namespace {

std::filesystem::path recordPath() {
  static const std::filesystem::path path = [] {
    auto folder = murmurquill::fuzz::makeScratchFolder("recovery");
    std::filesystem::create_directories(folder);
    return folder / "main-recovery.json";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace murmurquill;
  for (const char* run : {"Local\\MurmurQuill.Runtime.run-a", "Local\\MurmurQuill.Runtime.run-b"}) {
    {
      std::ofstream out(recordPath(), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    ManualSerialExecutor executor;
    auto recovery = NativeApplicationRecovery::create(executor, recordPath(), run, /*restore=*/true);
    executor.runUntilIdle();
    (void)recovery->isExitIntended();
    (void)recovery->savedRootWindow();
    recovery->recordExitIntent();
    executor.runUntilIdle();
    recovery.reset();
    executor.runUntilIdle();
  }
  return 0;
}

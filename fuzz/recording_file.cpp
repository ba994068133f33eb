// Recording files found on disk: a stored ".wav" read whole and probed, and a ".partial" file left
// by an interrupted run repaired.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

#include "Services/Audio/Recordings/RecordingFileAccess.h"
#include "fuzz/FuzzScratch.h"

namespace {

// The folder is made once, on the first call, and every later input reuses it, so files left by
// one input would be seen by the next unless they are removed.
std::filesystem::path workFolder() {
  static const std::filesystem::path folder = [] {
    auto path = murmurquill::fuzz::makeScratchFolder("recording");
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

// The stream closes on return, so the bytes are on file before a reader opens the path.
void writeFile(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string id = "0a1b2c3d-4e5f-4a6b-8c7d-0e1f2a3b4c5d";
  const auto folder = workFolder();
  const auto wav = folder / (id + ".wav");
  const auto partial = folder / (id + ".wav.partial");
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing.
  std::filesystem::remove(partial, ec);

  writeFile(wav, data, size);
  (void)murmurquill::readRecordingFile(wav);
  (void)murmurquill::probeRecordingFile(wav);
  // With the stored file gone, the ".wav" read after a rename below can only be the repaired
  // recording.
  std::filesystem::remove(wav, ec);

  writeFile(partial, data, size);
  if (murmurquill::repairPartialRecording(partial) == murmurquill::RecordingRepairOutcome::renamed)
    (void)murmurquill::readRecordingFile(wav);
  // Which of the two names exists now depends on the repair's outcome; removing an absent file is
  // no error.
  std::filesystem::remove(wav, ec);
  std::filesystem::remove(partial, ec);
  return 0;
}

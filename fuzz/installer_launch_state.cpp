// What the readiness probe and the installed-state check read of an installation that others
// write: the input becomes one of "launcher-version.json", "state/recovery.json" or
// "state/activation.json" (by its first byte) beside valid copies of the other two.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz/FuzzScratch.h"
#include "installer/Core/InstalledState.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  static const fs::path root = murmurquill::fuzz::makeScratchFolder("installer-launch-state");
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string files[3] = {
      R"({"protocolVersion":3})",
      R"({"applicationReady":true,"intent":"running","runId":"Local\\MurmurQuill.Runtime.0123456789abcdef0123456789abcdef"})",
      R"({"schemaVersion":2,"activeVersion":"1.2.3"})"};
  files[data[0] % 3] = text;
  fs::create_directories(root / "state");
  const fs::path paths[3] = {root / "launcher-version.json", root / "state" / "recovery.json",
                             root / "state" / "activation.json"};
  for (int i = 0; i < 3; ++i) std::ofstream(paths[i], std::ios::binary | std::ios::trunc) << files[i];
  std::uint32_t pid = 1;
  (void)murmurquill::installer::probeLaunchReadiness(root, "1.2.3", &pid);
  (void)murmurquill::installer::readActiveVersion(root);
  (void)murmurquill::installer::isInstalledStateValid(root / "MurmurQuill.exe", "");
  return 0;
}

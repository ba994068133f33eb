// The self-upgrade hand-off the launcher leaves for the online installer's maintenance mode.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

#include "fuzz/FuzzScratch.h"
#include "installer/Core/MaintenanceRun.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace murmurquill;
  static const auto root = [] {
    const auto folder = fuzz::makeScratchFolder("installer-maintenance-handoff");
    std::filesystem::create_directories(folder / "state");
    return folder;
  }();
  {
    std::ofstream out(root / "state" / "launcher-maintenance.json", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    const auto handoff = installer::readMaintenanceHandoff(root);
    // An accepted hand-off names one valid release of its own environment.
    if (!launcher::parseSemanticVersion(handoff.release.version) ||
        (handoff.environment != "prod" && handoff.environment != "dev")) {
      std::abort();
    }
  } catch (const std::exception&) {
  }
  return 0;
}

// The memory map of a crashed process as the crash record helper reads it ("/proc/<pid>/maps").

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wer/Core/LiveCrashedProcess.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto modules = murmurquill::wer::modulesOfMaps(text);
  for (std::size_t i = 0; i < modules.size(); ++i) {
    const auto& m = modules[i];
    if (m.size == 0 || m.imagePath.empty() || m.imagePath.front() != '/') std::abort();
    if (i > 0 && modules[i - 1].base > m.base) std::abort();
  }
  return 0;
}

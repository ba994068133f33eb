#include "platform/core/Debugger.h"

#include <fstream>
#include <string>

namespace murmurquill::platform {

bool isDebuggerPresent() noexcept {
  try {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("TracerPid:", 0) == 0) {
        const auto value = line.find_first_not_of(" \t", 10);
        return value != std::string::npos && line[value] != '0';
      }
    }
  } catch (...) {
    // Without a readable status no tracer can be shown, and the answer is "not traced".
  }
  return false;
}

}  // namespace murmurquill::platform

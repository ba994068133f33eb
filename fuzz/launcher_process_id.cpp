// The launcher's process id as its hand-off environment gives it.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "App/NativeShell/Launcher/LauncherHandOff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Refused text is reported by throwing; nothing else may happen.
  try {
    (void)murmurquill::parseLauncherProcessId(text);
  } catch (const std::exception&) {
  }
  return 0;
}

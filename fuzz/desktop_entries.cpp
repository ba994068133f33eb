// Desktop entry files (autostart entries, programs' entries): whatever the file holds, reading
// it ends in an entry or nothing, and any command read from it survives being written back:
// the arguments of the Exec value written for them are the same arguments.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/fs/DesktopEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pfs = murmurquill::platform::fs;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto entry = pfs::parseDesktopEntry(text);
  // The same bytes as an Exec value on their own, too.
  for (const auto* exec : {entry ? entry->find("Exec") : nullptr, static_cast<const std::string*>(nullptr)}) {
    const auto arguments = exec ? pfs::execArguments(*exec) : pfs::execArguments(text);
    if (!arguments) continue;
    const auto written = pfs::execValueFor(*arguments);
    if (!written) continue;
    const auto reread = pfs::parseDesktopEntry("[Desktop Entry]\nExec=" + *written + "\n");
    if (!reread || !reread->find("Exec") || pfs::execArguments(*reread->find("Exec")) != arguments) std::abort();
  }
  return 0;
}

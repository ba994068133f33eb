// What /proc tells of another process, as the start-time reader takes it: the process's "stat"
// (whose command name the process sets itself, to anything, parentheses and spaces included) and
// its "status". Whatever they hold, the reader answers or refuses without reading past them, and
// never answers for a status without its user ids or a stat without the command name's end.
//
// Input: the stat text, a NUL byte, the status text (no NUL: all of it is the stat).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "FuzzScratch.h"
#include "platform/process/ProcessInfo.h"

namespace {

constexpr std::uint32_t user = 1000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  static const fs::path root = [] {
    const auto folder = murmurquill::fuzz::makeScratchFolder("process-start");
    std::ofstream(folder / "stat") << "cpu  1 2 3 4\nbtime 1700000000\nprocesses 9\n";
    fs::create_directories(folder / "4321");
    return folder;
  }();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find('\0');
  const std::string_view stat = input.substr(0, split);
  const std::string_view status = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  std::ofstream(root / "4321" / "stat", std::ios::binary | std::ios::trunc)
      .write(stat.data(), static_cast<std::streamsize>(stat.size()));
  std::ofstream(root / "4321" / "status", std::ios::binary | std::ios::trunc)
      .write(status.data(), static_cast<std::streamsize>(status.size()));
  const auto answer = murmurquill::platform::process::runningProcessStartTime(4321, user, root);
  // An answer needs the user ids' line and the end of the command name.
  if (answer && (status.find("\nUid:") == std::string_view::npos || stat.find(')') == std::string_view::npos))
    std::abort();
  return 0;
}

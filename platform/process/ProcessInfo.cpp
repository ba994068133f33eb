#include "platform/process/ProcessInfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "platform/core/Utf.h"

namespace murmurquill::platform::process {

std::uint32_t currentUserId() noexcept { return static_cast<std::uint32_t>(::getuid()); }

std::optional<std::filesystem::path> processImagePath(ProcessId pid) {
  if (pid == 0) return std::nullopt;
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string buffer(maxImagePathUnits * 3, '\0');
  ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  auto wide = utf8ToUtf16(buffer);
  if (!wide || wide->size() >= maxImagePathUnits) return std::nullopt;
  return std::filesystem::path(buffer);
}

std::optional<std::uint32_t> processUserId(ProcessId pid) {
  if (pid == 0) return std::nullopt;
  struct stat st {};
  std::string dir = "/proc/" + std::to_string(pid);
  if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint32_t>(st.st_uid);
}

}  // namespace murmurquill::platform::process

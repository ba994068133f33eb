#include "platform/ipc/LocalSocket.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/KnownFolders.h"

namespace murmurquill::platform::ipc {

std::optional<std::filesystem::path> privateRuntimeFolder(std::string_view name) {
  auto runtime = knownFolderPath(KnownFolder::userRuntime);
  if (!runtime) return std::nullopt;
  const std::filesystem::path base = *runtime / std::string(name);
  if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  if (::lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0077) != 0) {
    return std::nullopt;
  }
  return base;
}

std::uint64_t hashByte(std::uint8_t byte, std::uint64_t hash) noexcept {
  hash ^= byte;
  return hash * 1099511628211ull;
}

std::uint64_t hashText(std::u16string_view text, std::uint64_t hash) noexcept {
  for (char16_t c : text) {
    hash = hashByte(static_cast<std::uint8_t>(c & 0xFF), hash);
    hash = hashByte(static_cast<std::uint8_t>(c >> 8), hash);
  }
  return hash;
}

bool unixAddress(const std::string& path, sockaddr_un& address) noexcept {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

std::optional<ucred> socketPeer(int fd) noexcept {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return std::nullopt;
  return cred;
}

}  // namespace murmurquill::platform::ipc

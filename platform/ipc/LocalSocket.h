#pragma once
// What the local endpoints of this layer share (named pipes here, windows in platform/winmsg):
// a folder of the user's runtime folder that only this user can enter, socket addresses in it,
// stable names from UTF-16 text, and the peer's credentials as the kernel reports them.

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace murmurquill::platform::ipc {

// <runtime folder>/<name>, created 0700; nullopt when it cannot be made or is not this user's
// alone (another owner, other permissions, a link).
std::optional<std::filesystem::path> privateRuntimeFolder(std::string_view name);

// FNV-1a over the text's UTF-16 units (low byte first), continuing from `hash`.
inline constexpr std::uint64_t textHashSeed = 1469598103934665603ull;
std::uint64_t hashText(std::u16string_view text, std::uint64_t hash = textHashSeed) noexcept;
std::uint64_t hashByte(std::uint8_t byte, std::uint64_t hash) noexcept;

// False when the path does not fit a socket address.
bool unixAddress(const std::string& path, sockaddr_un& address) noexcept;

// The connected peer's process, user and group; nullopt when the kernel does not say.
std::optional<ucred> socketPeer(int fd) noexcept;

}  // namespace murmurquill::platform::ipc

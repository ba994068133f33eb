#pragma once
// The names one launcher instance is known by: the installation key that makes the instance
// mutex and the activation pipe per installation, the random tokens of the link and of each run,
// and the pipe names built from them.
//
// 1. `installationKey` is the decimal text of a 64-bit FNV-1a hash over the installation root's
//    UTF-16 code units, each lower-cased first, so the same folder spelled in another case gives
//    the same key.
// 2. `randomHexToken` is 16 bytes of the system's random device as 32 lower-case hex digits.
// 3. A run id is "Local\MurmurQuill.Runtime." followed by a token: 58 characters.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace murmurquill::launcher {

inline constexpr std::string_view launcherVersion = "1.3.6";
inline constexpr std::string_view runIdPrefix = "Local\\MurmurQuill.Runtime.";

std::string installationKey(std::u16string_view installationRoot);
std::string installationKey(const std::filesystem::path& installationRoot);
std::string randomHexToken();
std::string newRunId();

std::string applicationPipeName(std::uint32_t launcherPid, std::string_view nonce);
std::string activationPipeName(std::uint32_t sessionId, std::string_view installationKey);
std::string instanceMutexName(std::string_view installationKey);

// Milliseconds since 1970 on the platform clock: every time the launcher stores.
std::int64_t unixTimeMilliseconds();

// The session the process belongs to (the user's login session); 0 when the system does not say.
// MURMURQUILL_LAUNCHER_SESSION_ID, when set to digits, stands in for it, so tests can place two
// launchers in different sessions.
std::uint32_t currentSessionId();

}  // namespace murmurquill::launcher

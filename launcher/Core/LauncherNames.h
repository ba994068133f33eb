#pragma once
// The names one launcher instance is known by: the installation key that makes the instance
// mutex and the activation pipe per installation, the random tokens of the link and of each run,
// and the pipe names built from them.
//
// 1. The installation key, the activation pipe's name and the session are those the application
//    builds as well (App/Startup/LauncherEndpoints.h).
// 2. `randomHexToken` is 16 bytes of the system's random device as 32 lower-case hex digits.
// 3. A run id is "Local\MurmurQuill.Runtime." followed by a token: 58 characters.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "App/Startup/LauncherEndpoints.h"

namespace murmurquill::launcher {

using murmurquill::activationPipeName;
using murmurquill::currentSessionId;
using murmurquill::installationKey;

inline constexpr std::string_view launcherVersion = "1.3.6";
inline constexpr std::string_view runIdPrefix = "Local\\MurmurQuill.Runtime.";

std::string randomHexToken();
std::string newRunId();

std::string applicationPipeName(std::uint32_t launcherPid, std::string_view nonce);
std::string instanceMutexName(std::string_view installationKey);

// Milliseconds since 1970 on the platform clock: every time the launcher stores.
std::int64_t unixTimeMilliseconds();

}  // namespace murmurquill::launcher

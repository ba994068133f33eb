#pragma once
// The names by which the processes of one installation in one login session find its launcher:
// the launcher publishes its activation pipe under them, and an application whose own launcher is
// gone asks there for the launcher that took it over. Both sides build them here.
//
// 1. `installationKey` is the decimal text of a 64-bit FNV-1a hash over the installation root's
//    UTF-16 code units, each lower-cased first, so the same folder spelled in another case gives
//    the same key.
// 2. `currentSessionId` is the process's login session; 0 when the system does not say.
//    MURMURQUILL_LAUNCHER_SESSION_ID, when set to digits, stands in for it, so tests can place two
//    launchers in different sessions.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace murmurquill {

std::string installationKey(std::u16string_view installationRoot);
std::string installationKey(const std::filesystem::path& installationRoot);
std::string activationPipeName(std::uint32_t sessionId, std::string_view installationKey);
std::uint32_t currentSessionId();

}  // namespace murmurquill

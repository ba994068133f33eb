/*
 * Draws random tokens and joins them, process ids and keys into the names that pipes, mutexes and
 * runs go by; it holds no state, so each call stands alone.
 */
#include "launcher/Core/LauncherNames.h"

#include <random>

#include "platform/core/Clock.h"

namespace murmurquill::launcher {

std::string randomHexToken() {
  static constexpr char digits[] = "0123456789abcdef";
  std::random_device device;
  std::string token;
  token.reserve(32);
  for (int i = 0; i < 16; ++i) {
    // One draw gives one byte, written high digit first: 0x0A becomes "0a", so a small byte still
    // fills two digits.
    const auto byte = static_cast<unsigned char>(device() & 0xFF);
    token.push_back(digits[byte >> 4]);
    token.push_back(digits[byte & 0xF]);
  }
  return token;
}

std::string newRunId() { return std::string(runIdPrefix) + randomHexToken(); }

std::string applicationPipeName(std::uint32_t launcherPid, std::string_view nonce) {
  return "\\\\.\\pipe\\MurmurQuill.Launcher." + std::to_string(launcherPid) + "." + std::string(nonce);
}

std::string instanceMutexName(std::string_view key) { return "Local\\MurmurQuill.NativeLauncher." + std::string(key); }

std::int64_t unixTimeMilliseconds() { return platform::systemTimeMs(); }

}  // namespace murmurquill::launcher

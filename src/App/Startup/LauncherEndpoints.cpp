/*
 * Builds the launcher's pipe name from a session number and a hash of the installation root. The
 * path overload converts to UTF-16 and leaves the hashing to the other one. Processes must use the
 * same hash and text format, or they look for different pipes.
 */
#include "App/Startup/LauncherEndpoints.h"

#include <charconv>
#include <fstream>
#include <optional>

#include "platform/core/Environment.h"
#include "platform/core/Utf.h"

namespace murmurquill {

namespace {

char16_t lowerUnit(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + (u'a' - u'A'));
  // Latin-1 capitals lower by 0x20 as the system's lower-casing does; the multiplication sign
  // has no lower-case form.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
  return c;
}

// Accepts a whole text of digits only. Ten digits can still overflow: from_chars reports an error
// for 4294967296, and the result is empty.
std::optional<std::uint32_t> digitsValue(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string installationKey(std::u16string_view root) {
  std::uint64_t hash = 14695981039346656037ull;
  for (char16_t unit : root) {
    hash ^= static_cast<std::uint64_t>(lowerUnit(unit));
    hash *= 1099511628211ull;
  }
  return std::to_string(hash);
}

std::string installationKey(const std::filesystem::path& root) {
  return installationKey(std::u16string_view(platform::utf8ToUtf16(root.string()).value_or(std::u16string())));
}

std::string activationPipeName(std::uint32_t sessionId, std::string_view key) {
  return "\\\\.\\pipe\\MurmurQuill.NativeLauncher.Activate." + std::to_string(sessionId) + "." + std::string(key);
}

std::uint32_t currentSessionId() {
  if (auto given = platform::environmentVariable("MURMURQUILL_LAUNCHER_SESSION_ID")) {
    // A value that is not a plain number is ignored, and the kernel is asked instead.
    if (auto value = digitsValue(*given)) return *value;
  }
  std::ifstream in("/proc/self/sessionid");
  std::string text;
  if (!(in >> text)) return 0;
  auto value = digitsValue(text);
  // The kernel's "unset" audit session.
  if (!value || *value == 4294967295u) return 0;
  return *value;
}

}  // namespace murmurquill

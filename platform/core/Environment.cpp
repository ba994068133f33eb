#include "platform/core/Environment.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace murmurquill::platform {
namespace {

std::mutex& environmentMutex() {
  static std::mutex m;
  return m;
}

bool validName(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Raw read: distinguishes a missing variable from an empty one. Caller holds the mutex.
std::optional<std::string> rawRead(std::string_view name) {
  if (!validName(name)) return std::nullopt;
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::size_t utf16LengthOfUtf8(std::string_view text) noexcept {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0u) == 0x80u) continue;  // continuation byte
    units += byte >= 0xF0u && byte <= 0xF4u ? 2 : 1;
  }
  return units;
}

std::optional<std::string> environmentVariable(std::string_view name) {
  std::lock_guard lock(environmentMutex());
  auto value = rawRead(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

bool environmentVariableIs(std::string_view name, std::string_view value) {
  if (!validName(name)) return value.empty();
  std::lock_guard lock(environmentMutex());
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    if (text.size() <= name.size() || text[name.size()] != '=' || !text.starts_with(name)) continue;
    // getenv answers the first entry of a name; so does this.
    return text.substr(name.size() + 1) == value;
  }
  return value.empty();
}

EnvironmentRead readEnvironmentVariable(std::string_view name, std::size_t bufferChars) {
  auto value = environmentVariable(name);
  if (!value) return {};
  if (utf16LengthOfUtf8(*value) + 1 > bufferChars) return {win32::insufficientBuffer, {}};
  return {win32::success, std::move(*value)};
}

win32Error setEnvironmentVariable(std::string_view name, std::string_view value) {
  if (!validName(name) || value.find('\0') != std::string_view::npos) return win32::invalidParameter;
  std::lock_guard lock(environmentMutex());
  const std::string key(name);
  const std::string text(value);
  if (::setenv(key.c_str(), text.c_str(), 1) != 0) return win32::notEnoughMemory;
  return win32::success;
}

win32Error removeEnvironmentVariable(std::string_view name) {
  if (!validName(name)) return win32::invalidParameter;
  std::lock_guard lock(environmentMutex());
  const std::string key(name);
  if (::unsetenv(key.c_str()) != 0) return win32::invalidParameter;
  return win32::success;
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name_, std::optional<std::string> value)
    : name(std::move(name_)) {
  {
    std::lock_guard lock(environmentMutex());
    previous = rawRead(name);
    hadPrevious = previous.has_value();
  }
  if (value) {
    setEnvironmentVariable(name, *value);
  } else {
    removeEnvironmentVariable(name);
  }
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
  if (hadPrevious) {
    setEnvironmentVariable(name, *previous);
  } else {
    removeEnvironmentVariable(name);
  }
}

}  // namespace murmurquill::platform

#pragma once
// The process environment with the semantics the system's callers rely on.
//
// Contract:
// 1. Names and values are UTF-8. An empty value reads as missing, as it does on the platform
//    the callers were written for.
// 2. `readEnvironmentVariable` with a buffer size reports a value that needs `bufferChars` UTF-16
//    units or more (the terminator included) as `insufficientBuffer`, so fixed buffer limits of
//    callers (32768, 260, 128, 80) behave the same here.
// 3. Reads, writes and removals through this module are serialised with each other. Code that
//    calls setenv/getenv directly on other threads is outside that guarantee.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Errors.h"

namespace murmurquill::platform {

struct EnvironmentRead {
  // success, envVarNotFound (missing or empty) or insufficientBuffer (value too long).
  win32Error error = win32::envVarNotFound;
  std::string value;  // set only on success
};

// The value, or empty when the variable is missing or empty.
std::optional<std::string> environmentVariable(std::string_view name);

// Whether the variable reads as `value` (an empty `value`: missing or empty), compared in place:
// nothing is copied or allocated, so a check made on every call of a hot path costs no more
// than the lock and the scan.
bool environmentVariableIs(std::string_view name, std::string_view value);
// The value when it fits a buffer of `bufferChars` UTF-16 units including the terminator.
EnvironmentRead readEnvironmentVariable(std::string_view name, std::size_t bufferChars);

// Sets the variable. A name that is empty or contains '=' or a NUL, or a value with a NUL,
// gives invalidParameter and changes nothing.
win32Error setEnvironmentVariable(std::string_view name, std::string_view value);
// Removes the variable; removing a missing variable succeeds. A bad name gives invalidParameter.
win32Error removeEnvironmentVariable(std::string_view name);

// Number of UTF-16 units the UTF-8 text takes (ill-formed bytes count one unit each).
std::size_t utf16LengthOfUtf8(std::string_view text) noexcept;

// Test helper: sets (or, with an empty optional, removes) a variable and restores the previous
// state when destroyed.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::string name, std::optional<std::string> value);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::string name;
  std::optional<std::string> previous;  // the raw previous value, empty text kept as empty text
  bool hadPrevious = false;
};

}  // namespace murmurquill::platform

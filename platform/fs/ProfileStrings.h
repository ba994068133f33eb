#pragma once
// Initialization files ("[section]" lines and "key=value" lines) with the semantics of the
// system's profile-string calls, for the few small files the installers exchange with a setup
// program.
//
// 1. Section and key names match without regard to ASCII case; the first match counts.
// 2. A value is the text after the first '=', without surrounding blanks and without one pair of
//    surrounding double quotes. A missing section or key reads as the default.
// 3. A read into a buffer of n characters returns at most n - 1 of them (n of 0 returns nothing).
// 4. A write replaces the key's value in place, or adds the key at the end of its section, or adds
//    the section at the end of the file; a missing file is created. Keys and values may not hold
//    line breaks (refused with invalidParameter), nor a key '=' or a leading '['.
// 5. Reading takes the file whole with a size limit; a larger file reads as missing.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Errors.h"

namespace murmurquill::platform::fs {

// nullopt when the file is missing, unreadable or larger than `limit` bytes.
std::optional<std::string> readProfileFile(const std::filesystem::path& file, std::size_t limit);

// The value in the file's text, cut to `bufferChars - 1` bytes.
std::string profileString(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view fallback, std::size_t bufferChars);

// The text with the key set.
std::optional<std::string> withProfileString(std::string_view text, std::string_view section, std::string_view key,
                                             std::string_view value);

win32Error writeProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                              std::string_view value);

}  // namespace murmurquill::platform::fs

#pragma once
// For tests of the real CLIPBOARD selection: another X client (xclip) that copies and pastes in
// the desktop session the test started, and text that shows a lost or doubled piece.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/DesktopSessionTestSupport.h"

namespace murmurquill::platform::clipboard::testing {

// A hang guard for waits on the real server, never what a test checks.
inline constexpr auto serverHungLimit = std::chrono::seconds(30);

inline std::vector<std::byte> bytesOf(std::string_view text) {
  const auto* data = reinterpret_cast<const std::byte*>(text.data());
  return {data, data + text.size()};
}

inline std::string textOf(const std::vector<std::byte>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Numbered lines, some with non-ASCII text, so no stretch repeats to hide a lost or doubled piece.
inline std::string largeText(std::size_t atLeast) {
  std::string text;
  for (std::size_t line = 0; text.size() < atLeast; ++line) {
    text += "line " + std::to_string(line) + (line % 7 == 0 ? " \u00e9t\u00e9 \u2014 " : " words ") + "\n";
  }
  return text;
}

// Another application copies the file: xclip owns the selection from its background process until
// someone else takes it.
inline bool otherClientCopies(const std::filesystem::path& file, const std::string& target = "UTF8_STRING") {
  using platform::testing::shellQuoted;
  return platform::testing::shellOutput("xclip -selection clipboard -t " + shellQuoted(target) + " -i " +
                                        shellQuoted(file.string()) + " >/dev/null 2>&1")
      .has_value();
}

inline std::optional<std::string> otherClientPastes(const std::string& target = "UTF8_STRING") {
  using platform::testing::shellQuoted;
  return platform::testing::shellOutput("xclip -selection clipboard -t " + shellQuoted(target) + " -o 2>/dev/null");
}

}  // namespace murmurquill::platform::clipboard::testing

#pragma once
// For tests of the real CLIPBOARD selection: another X client (xclip) that copies and pastes in
// the desktop session the test started, an application's copy with several targets at once
// (scripts/lib/clipboard-owner.py, a GTK client), and text that shows a lost or doubled piece.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// Another application pastes; an owner that never answers fails it after `limit` (nullopt).
inline std::optional<std::string> otherClientPastes(const std::string& target = "UTF8_STRING",
                                                    std::chrono::seconds limit = serverHungLimit) {
  using platform::testing::shellQuoted;
  return platform::testing::shellOutput("timeout " + std::to_string(limit.count()) + " xclip -selection clipboard -t " +
                                        shellQuoted(target) + " -o 2>/dev/null");
}

// A target another client offers and the exact bytes it answers with.
struct OfferedTarget {
  std::string target;
  std::string bytes;
};

// Another application copies with every target of `offers` at once, owning the selection from a
// background process until someone else takes it. Its files go into `folder`.
inline bool otherClientOffers(const std::filesystem::path& folder, const std::vector<OfferedTarget>& offers) {
  using platform::testing::shellQuoted;
  const auto helper = std::filesystem::path(MQ_DESKTOP_SCRIPT).parent_path() / "lib" / "clipboard-owner.py";
  std::string command = "/usr/bin/python3 " + shellQuoted(helper.string());
  for (std::size_t i = 0; i < offers.size(); ++i) {
    const auto file = folder / ("offer-" + std::to_string(i));
    std::ofstream(file, std::ios::binary) << offers[i].bytes;
    command += " " + shellQuoted(offers[i].target + "=" + file.string());
  }
  // It prints "owned" once it holds the selection; read is that line, then it stays behind.
  const auto printed = platform::testing::shellOutput("(" + command + " 2>/dev/null &) | timeout 30 head -n 1");
  return printed && printed->rfind("owned", 0) == 0;
}

// Bytes that repeat no stretch (a lost or doubled INCR piece shows), of a picture's size.
inline std::string patternBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<char>(state >> 24);
  }
  return bytes;
}

}  // namespace murmurquill::platform::clipboard::testing

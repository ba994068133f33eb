#include "platform/fs/ProfileStrings.h"

#include <fstream>
#include <vector>

#include "platform/fs/File.h"

namespace murmurquill::platform::fs {
namespace {

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The section name of a "[name]" line, or nullopt for any other line.
std::optional<std::string_view> sectionName(std::string_view line) {
  line = trim(line);
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  const auto close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return trim(line.substr(1, close - 1));
}

bool isKeyLine(std::string_view line, std::string_view key, std::string_view* value) {
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  if (!sameName(trim(line.substr(0, eq)), key)) return false;
  if (value) *value = trim(line.substr(eq + 1));
  return true;
}

bool safeText(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

}  // namespace

std::optional<std::string> readProfileFile(const std::filesystem::path& file, std::size_t limit) {
  return readBoundedFile(file, limit);
}

std::string profileString(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view fallback, std::size_t bufferChars) {
  std::string_view found = fallback;
  bool inSection = false;
  for (const auto line : splitLines(text)) {
    if (const auto name = sectionName(line)) {
      if (inSection) break;
      inSection = sameName(*name, section);
      continue;
    }
    std::string_view value;
    if (inSection && isKeyLine(line, key, &value)) {
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      found = value;
      break;
    }
  }
  if (bufferChars == 0) return {};
  return std::string(found.substr(0, bufferChars - 1));
}

std::optional<std::string> withProfileString(std::string_view text, std::string_view section, std::string_view key,
                                             std::string_view value) {
  if (!safeText(section) || !safeText(key) || !safeText(value) || key.empty() ||
      key.find('=') != std::string_view::npos || key.front() == '[' || section.find(']') != std::string_view::npos) {
    return std::nullopt;
  }
  const auto lines = splitLines(text);
  const std::string entry = std::string(key) + "=" + std::string(value);
  std::vector<std::string> out;
  bool inSection = false, seenSection = false, written = false;
  for (const auto line : lines) {
    if (const auto name = sectionName(line)) {
      if (inSection && !written) {
        out.push_back(entry);
        written = true;
      }
      inSection = !written && sameName(*name, section);
      seenSection = seenSection || inSection;
      out.emplace_back(line);
      continue;
    }
    if (inSection && !written && isKeyLine(line, key, nullptr)) {
      out.push_back(entry);
      written = true;
      continue;
    }
    out.emplace_back(line);
  }
  if (!written) {
    if (!seenSection) out.push_back("[" + std::string(section) + "]");
    out.push_back(entry);
  }
  std::string result;
  for (const auto& line : out) result += line + "\r\n";
  return result;
}

win32Error writeProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                              std::string_view value) {
  std::string current;
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    auto existing = readProfileFile(file, 1 << 20);
    if (!existing) return win32::accessDenied;
    current = std::move(*existing);
  }
  const auto next = withProfileString(current, section, key, value);
  if (!next) return win32::invalidParameter;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return win32::accessDenied;
  out.write(next->data(), static_cast<std::streamsize>(next->size()));
  out.flush();
  return out ? win32::success : win32::diskFull;
}

}  // namespace murmurquill::platform::fs

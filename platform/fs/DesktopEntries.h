#pragma once
// Desktop entry files (the freedesktop "*.desktop" format): what a program's entry says about it,
// and the command line of an `Exec` key, both ways.
//
// 1. `parseDesktopEntry` reads the "[Desktop Entry]" group: keys with their values unescaped
//    (\s, \n, \t, \r, \\), localized keys ("Name[de]") kept under their whole name, the first of
//    a repeated key kept. Comments and blank lines are skipped, other groups ignored. A line that
//    is neither, a file without that group, or a file over `maxDesktopEntryBytes`: nothing.
// 2. `execArguments` splits an unescaped `Exec` value as the format says: blanks separate
//    arguments, a double-quoted argument keeps its blanks and takes \", \`, \$ and \\ as the
//    character, "%%" is one "%", and any other field code ("%f", "%U" …) stays an argument of its
//    own. An unterminated quote, or a reserved character outside quotes: nothing.
// 3. `execValueFor` is the inverse for a program and its arguments: every argument that needs it
//    is quoted, every "%" doubled and the whole escaped for the file, so that `execArguments` of
//    the value read back gives the same arguments, whatever blanks, quotes, backslashes or
//    percent signs a path holds. Arguments with a line break or a control character cannot be
//    written: nothing.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill::platform::fs {

inline constexpr std::size_t maxDesktopEntryBytes = 65536;

struct DesktopEntry {
  std::map<std::string, std::string> keys;  // the "[Desktop Entry]" group, values unescaped
  const std::string* find(std::string_view key) const;
  // "true" only.
  bool isTrue(std::string_view key) const;
};

std::optional<DesktopEntry> parseDesktopEntry(std::string_view text);
std::optional<std::vector<std::string>> execArguments(std::string_view exec);
// The value of an `Exec` line as it is written in the file (already escaped).
std::optional<std::string> execValueFor(const std::vector<std::string>& arguments);

}  // namespace murmurquill::platform::fs

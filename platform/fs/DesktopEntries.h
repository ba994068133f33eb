#pragma once
// Desktop entry files (the freedesktop "*.desktop" format): what a program's entry says about it,
// and the command line of an `Exec` key, both ways.
//
// 1. `parseKeyFile` reads a file of this format (icon themes' "index.theme" too) group by group,
//    in file order; `parseDesktopEntry` takes its first group, which must be "[Desktop Entry]": keys with their values
//    unescaped
//    (\s, \n, \t, \r, \\), localized keys ("Name[de]") kept under their whole name, the first of
//    a repeated key kept, a repeated group refused. Comments and blank lines are skipped. A line
//    that is none of these, a key before the first group, or a file over `maxDesktopEntryBytes`:
//    nothing.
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

struct KeyFileGroup {
  std::string name;
  DesktopEntry keys;
};

std::optional<std::vector<KeyFileGroup>> parseKeyFile(std::string_view text);
std::optional<DesktopEntry> parseDesktopEntry(std::string_view text);
std::optional<std::vector<std::string>> execArguments(std::string_view exec);
// The value of an `Exec` line as it is written in the file (already escaped).
std::optional<std::string> execValueFor(const std::vector<std::string>& arguments);

}  // namespace murmurquill::platform::fs

#pragma once
// Icons by name, as the desktop's icon themes give them (the freedesktop icon theme format).
//
// 1. `parseIconThemeIndex` reads a theme's "index.theme": the themes it inherits from and, for
//    each of its `Directories` (and `ScaledDirectories`), the size, scale and type (Fixed,
//    Scalable, Threshold) with their limits. A directory without a valid `Size` is left out; an
//    unreadable file is nothing.
// 2. `findIconFile` looks a name up in a theme, then in the themes it inherits from (each once),
//    then in "hicolor", then among the unthemed pictures ("pixmaps"): in each theme the first
//    directory whose sizes include the wanted size, else the one nearest to it; PNG before SVG.
//    A name that is an absolute path is that file. Names with a path separator (or "." and "..")
//    are refused: an entry cannot make the look-up read outside the icon folders.
// 3. `drawIconFile` draws a PNG or SVG file (at most `maxIconFileBytes`) as a top-down,
//    premultiplied n x n BGRA picture: an SVG at that size, a PNG scaled to it. Anything it cannot
//    draw is nothing.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winmsg/AppIcons.h"

namespace murmurquill::platform::winmsg {

inline constexpr std::size_t maxIconFileBytes = 4 * 1024 * 1024;

struct IconThemeDirectory {
  enum class Type { fixed, scalable, threshold };
  std::string path;
  int size = 0;
  int scale = 1;
  int minSize = 0;
  int maxSize = 0;
  int threshold = 2;
  Type type = Type::threshold;
};

struct IconThemeIndex {
  std::vector<std::string> inherits;
  std::vector<IconThemeDirectory> directories;
};

std::optional<IconThemeIndex> parseIconThemeIndex(std::string_view text);

// `bases`: the folders that hold themes ("~/.icons", "<data folder>/icons" …); `pixmaps`: the
// unthemed folders.
std::optional<std::filesystem::path> findIconFile(std::string_view iconName, int size, std::string_view theme,
                                                  const std::vector<std::filesystem::path>& bases,
                                                  const std::vector<std::filesystem::path>& pixmaps);

std::optional<IconImage> drawIconFile(const std::filesystem::path& file, std::int32_t size);

}  // namespace murmurquill::platform::winmsg

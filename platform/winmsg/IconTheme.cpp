#include "platform/winmsg/IconTheme.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <set>
#include <system_error>

#include "platform/fs/DesktopEntries.h"
#include "platform/imaging/Image.h"
#include "platform/winui/Media.h"

namespace murmurquill::platform::winmsg {

namespace {

namespace fs = std::filesystem;

std::optional<int> number(const platform::fs::DesktopEntry& group, std::string_view key) {
  const std::string* text = group.find(key);
  if (!text) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size() || value < 0 || value > 65536) return std::nullopt;
  return value;
}

std::vector<std::string> list(const std::string* text) {
  std::vector<std::string> out;
  if (!text) return out;
  std::size_t start = 0;
  while (start <= text->size()) {
    const std::size_t comma = std::min(text->find(',', start), text->size());
    std::string item = text->substr(start, comma - start);
    item.erase(0, item.find_first_not_of(' '));
    item.erase(item.find_last_not_of(' ') + 1);
    if (!item.empty()) out.push_back(std::move(item));
    start = comma + 1;
  }
  return out;
}

std::optional<std::string> readSmallFile(const fs::path& path, std::size_t limit) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(limit + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const auto read = static_cast<std::size_t>(in.gcount());
  if (read > limit) return std::nullopt;
  bytes.resize(read);
  return bytes;
}

bool safeName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The icon theme format's own size rules.
bool matchesSize(const IconThemeDirectory& d, int size) {
  if (d.scale != 1) return false;
  switch (d.type) {
    case IconThemeDirectory::Type::fixed:
      return d.size == size;
    case IconThemeDirectory::Type::scalable:
      return d.minSize <= size && size <= d.maxSize;
    case IconThemeDirectory::Type::threshold:
      return d.size - d.threshold <= size && size <= d.size + d.threshold;
  }
  return false;
}

int sizeDistance(const IconThemeDirectory& d, int size) {
  const int scaled = size;
  switch (d.type) {
    case IconThemeDirectory::Type::fixed:
      return std::abs(d.size * d.scale - scaled);
    case IconThemeDirectory::Type::scalable:
      if (scaled < d.minSize * d.scale) return d.minSize * d.scale - scaled;
      if (scaled > d.maxSize * d.scale) return scaled - d.maxSize * d.scale;
      return 0;
    case IconThemeDirectory::Type::threshold:
      if (scaled < (d.size - d.threshold) * d.scale) return std::abs(d.minSize * d.scale - scaled);
      if (scaled > (d.size + d.threshold) * d.scale) return std::abs(scaled - d.maxSize * d.scale);
      return 0;
  }
  return 0;
}

std::optional<IconThemeIndex> themeIndex(std::string_view theme, const std::vector<fs::path>& bases) {
  for (const auto& base : bases) {
    if (const auto text =
            readSmallFile(base / std::string(theme) / "index.theme", platform::fs::maxDesktopEntryBytes)) {
      return parseIconThemeIndex(*text);
    }
  }
  return std::nullopt;
}

std::optional<fs::path> lookUpInTheme(std::string_view name, int size, std::string_view theme,
                                      const IconThemeIndex& index, const std::vector<fs::path>& bases) {
  static constexpr const char* extensions[] = {".png", ".svg"};
  for (const auto& directory : index.directories) {
    if (!matchesSize(directory, size)) continue;
    for (const auto& base : bases) {
      for (const char* extension : extensions) {
        const fs::path file = base / std::string(theme) / directory.path / (std::string(name) + extension);
        std::error_code ec;
        if (fs::is_regular_file(file, ec)) return file;
      }
    }
  }
  std::optional<fs::path> closest;
  int best = 0;
  for (const auto& directory : index.directories) {
    const int distance = sizeDistance(directory, size);
    if (closest && distance >= best) continue;
    for (const auto& base : bases) {
      for (const char* extension : extensions) {
        const fs::path file = base / std::string(theme) / directory.path / (std::string(name) + extension);
        std::error_code ec;
        if (fs::is_regular_file(file, ec) && (!closest || distance < best)) {
          closest = file;
          best = distance;
        }
      }
    }
  }
  return closest;
}

// Premultiplied, as a picture drawn over nothing is.
void premultiply(std::vector<std::uint8_t>& bgra) {
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
    const unsigned a = bgra[i + 3];
    for (int c = 0; c < 3; ++c) bgra[i + c] = static_cast<std::uint8_t>((bgra[i + c] * a + 127) / 255);
  }
}

}  // namespace

std::optional<IconThemeIndex> parseIconThemeIndex(std::string_view text) {
  const auto groups = platform::fs::parseKeyFile(text);
  if (!groups) return std::nullopt;
  const auto theme = std::find_if(groups->begin(), groups->end(), [](const auto& g) { return g.name == "Icon Theme"; });
  if (theme == groups->end()) return std::nullopt;
  IconThemeIndex index;
  index.inherits = list(theme->keys.find("Inherits"));
  std::vector<std::string> names = list(theme->keys.find("Directories"));
  for (auto& scaled : list(theme->keys.find("ScaledDirectories"))) names.push_back(std::move(scaled));
  std::set<std::string> seen;
  for (const auto& name : names) {
    if (!seen.insert(name).second) continue;
    const auto group = std::find_if(groups->begin(), groups->end(), [&](const auto& g) { return g.name == name; });
    if (group == groups->end()) continue;
    const auto size = number(group->keys, "Size");
    if (!size || *size == 0) continue;
    IconThemeDirectory d;
    d.path = name;
    d.size = *size;
    d.scale = number(group->keys, "Scale").value_or(1);
    if (d.scale == 0) continue;
    d.minSize = number(group->keys, "MinSize").value_or(*size);
    d.maxSize = number(group->keys, "MaxSize").value_or(*size);
    d.threshold = number(group->keys, "Threshold").value_or(2);
    const std::string* type = group->keys.find("Type");
    d.type = !type || *type == "Threshold" ? IconThemeDirectory::Type::threshold
             : *type == "Fixed"            ? IconThemeDirectory::Type::fixed
             : *type == "Scalable"         ? IconThemeDirectory::Type::scalable
                                           : IconThemeDirectory::Type::threshold;
    index.directories.push_back(std::move(d));
  }
  return index;
}

std::optional<fs::path> findIconFile(std::string_view iconName, int size, std::string_view theme,
                                     const std::vector<fs::path>& bases, const std::vector<fs::path>& pixmaps) {
  if (!iconName.empty() && iconName.front() == '/') {
    std::error_code ec;
    const fs::path file(iconName);
    if (fs::is_regular_file(file, ec)) return file;
    return std::nullopt;
  }
  if (!safeName(iconName)) return std::nullopt;
  // The theme, what it inherits (breadth first, each once), then the theme every other inherits.
  std::vector<std::string> order;
  std::set<std::string> visited;
  if (safeName(theme)) order.emplace_back(theme);
  for (std::size_t i = 0; i < order.size() && i < 32; ++i) {
    if (!visited.insert(order[i]).second) continue;
    const auto index = themeIndex(order[i], bases);
    if (!index) continue;
    if (const auto file = lookUpInTheme(iconName, size, order[i], *index, bases)) return file;
    for (const auto& parent : index->inherits) {
      if (safeName(parent) && !visited.contains(parent)) order.push_back(parent);
    }
  }
  if (!visited.contains("hicolor")) {
    if (const auto index = themeIndex("hicolor", bases)) {
      if (const auto file = lookUpInTheme(iconName, size, "hicolor", *index, bases)) return file;
    }
  }
  for (const auto& folder : pixmaps) {
    for (const char* extension : {".png", ".svg"}) {
      const fs::path file = folder / (std::string(iconName) + extension);
      std::error_code ec;
      if (fs::is_regular_file(file, ec)) return file;
    }
  }
  return std::nullopt;
}

std::optional<IconImage> drawIconFile(const fs::path& file, std::int32_t size) {
  if (size <= 0) return std::nullopt;
  const auto bytes = readSmallFile(file, maxIconFileBytes);
  if (!bytes) return std::nullopt;
  if (file.extension() == ".svg") {
    const auto drawn = winui::decodeSvgText(*bytes, size, size);
    if (!drawn || drawn->width != size || drawn->height != size) return std::nullopt;
    IconImage image;
    image.width = size;
    image.height = size;
    image.bgra.resize(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
    for (std::size_t p = 0; p < drawn->pixels.size(); ++p) {
      const std::uint32_t argb = drawn->pixels[p];  // Cairo's premultiplied ARGB32
      image.bgra[p * 4] = static_cast<std::uint8_t>(argb);
      image.bgra[p * 4 + 1] = static_cast<std::uint8_t>(argb >> 8);
      image.bgra[p * 4 + 2] = static_cast<std::uint8_t>(argb >> 16);
      image.bgra[p * 4 + 3] = static_cast<std::uint8_t>(argb >> 24);
    }
    return image;
  }
  const auto decoded =
      imaging::decodeImageToBgra(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!decoded) return std::nullopt;
  // Premultiplied, then averaged down to the size: a large picture sampled pixel by pixel would
  // lose its lines, and averaging straight colours would bleed the transparent ones in.
  imaging::BgraImage premultiplied = *decoded;
  premultiply(premultiplied.pixels);
  const imaging::BgraImage fitted = imaging::downscaleToFit(premultiplied, static_cast<std::uint32_t>(size));
  IconImage image;
  image.width = static_cast<std::int32_t>(fitted.width);
  image.height = static_cast<std::int32_t>(fitted.height);
  image.bgra = fitted.pixels;
  return stretchIcon(image, size);
}

}  // namespace murmurquill::platform::winmsg

#pragma once
// For tests of programs' desktop entries and icons: a private data folder (as XDG_DATA_HOME, with
// no other data folders) that holds entries under "applications" and a "hicolor" theme with a
// 48-pixel PNG folder and a scalable SVG folder, while the desktop source is on.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/Environment.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/imaging/Image.h"
#include "platform/winmsg/DesktopApplications.h"

namespace murmurquill::platform::winmsg::testing {

class ScopedDesktopDataFolder {
 public:
  ScopedDesktopDataFolder()
      : dataHome_("XDG_DATA_HOME", (folder_.path() / "data").string()),
        dataDirs_("XDG_DATA_DIRS", (folder_.path() / "none").string()),
        home_("HOME", (folder_.path() / "home").string()),
        config_("XDG_CONFIG_HOME", (folder_.path() / "config").string()),
        theme_("MURMURQUILL_ICON_THEME", std::nullopt) {
    std::filesystem::create_directories(data() / "applications");
    writeText(data() / "icons" / "hicolor" / "index.theme",
              "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps,scalable/apps\n\n[48x48/apps]\nSize=48\n"
              "Type=Threshold\n\n[scalable/apps]\nSize=48\nMinSize=16\nMaxSize=512\nType=Scalable\n");
    setDesktopApplicationsEnabled(true);
  }
  ~ScopedDesktopDataFolder() { setDesktopApplicationsEnabled(false); }
  ScopedDesktopDataFolder(const ScopedDesktopDataFolder&) = delete;
  ScopedDesktopDataFolder& operator=(const ScopedDesktopDataFolder&) = delete;

  std::filesystem::path data() const { return folder_.path() / "data"; }
  void writeEntry(const std::string& relative, const std::string& text) {
    writeText(data() / "applications" / relative, text);
  }
  // An opaque square of one colour (BGRA order) as a PNG of `side` pixels.
  void writePngIcon(const std::string& relative, std::uint32_t side, std::vector<std::uint8_t> bgra) {
    imaging::BgraImage image;
    image.width = side;
    image.height = side;
    for (std::uint32_t p = 0; p < side * side; ++p) image.pixels.insert(image.pixels.end(), bgra.begin(), bgra.end());
    const auto png = imaging::encodePng(image, imaging::AlphaMode::keep);
    writeText(data() / relative, std::string(png->begin(), png->end()));
  }
  static void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    platform::testing::writeFileBytes(path, text);
  }

 private:
  platform::testing::TempFolder folder_;
  ScopedEnvironmentVariable dataHome_;
  ScopedEnvironmentVariable dataDirs_;
  ScopedEnvironmentVariable home_;
  ScopedEnvironmentVariable config_;
  ScopedEnvironmentVariable theme_;
};

}  // namespace murmurquill::platform::winmsg::testing

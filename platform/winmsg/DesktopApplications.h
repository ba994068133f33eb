#pragma once
// Programs as the desktop knows them: their desktop entries ("*.desktop" under "applications" of
// each data folder), which give a program's display name and icon, and the icon drawn from the
// desktop's icon theme.
//
// 1. `desktopApplicationFor` finds a program's entry: first by window class (an entry's
//    `StartupWMClass`, then an entry whose id is the class, both without regard to case), then by
//    executable (an entry whose `TryExec` or `Exec` program is that file, by absolute path or
//    through PATH; failing that, by the same file name). Entries marked `Hidden` and entries that
//    are not applications are never found. Earlier data folders win, as the format says.
// 2. The entries are read once and kept; a later look-up reads them again only when an
//    "applications" folder changed (its modification time), so a foreground change costs a stat
//    per folder.
// 3. `desktopApplicationIcon` draws the found entry's icon at n x n from the current icon theme
//    (`MURMURQUILL_ICON_THEME`, else the desktop's GTK setting "gtk-icon-theme-name", else
//    "hicolor"); nothing when there is no entry, no icon or nothing to draw.
// 4. Nothing is looked up until `setDesktopApplicationsEnabled(true)` (the program does it at
//    start; scripted tests keep their own icons). Every function is thread-safe.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winmsg/AppIcons.h"

namespace murmurquill::platform::winmsg {

struct DesktopApplication {
  std::string id;        // "org.gnome.gedit" for ".../applications/org.gnome.gedit.desktop"
  std::string name;      // Name
  std::string iconName;  // Icon: a theme name or an absolute file
};

void setDesktopApplicationsEnabled(bool enabled);
bool desktopApplicationsEnabled();

// $XDG_DATA_HOME (else ~/.local/share), then $XDG_DATA_DIRS (else /usr/local/share:/usr/share).
std::vector<std::filesystem::path> desktopDataFolders();

std::optional<DesktopApplication> desktopApplicationFor(std::u16string_view executablePath,
                                                        std::u16string_view windowClass);
std::optional<IconImage> desktopApplicationIcon(std::u16string_view executablePath, std::u16string_view windowClass,
                                                std::int32_t size);

}  // namespace murmurquill::platform::winmsg

/*
 * Recognises an on-screen keyboard by the full path of the program that owns a window. The window
 * check looks up the owning process and its image path, and the path check compares that with
 * fixed tails appended to two system folders.
 */
#include "Services/Hotkeys/Service/OnScreenKeyboards.h"

#include <unicode/uchar.h>

#include <string>

#include "platform/input/Input.h"
#include "platform/uia/DesktopWindows.h"

namespace murmurquill {

namespace {

// Ordinal comparison without case: each UTF-16 unit by its simple uppercase form.
bool equalsOrdinalIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    // Single units are compared, so characters stored as surrogate pairs match only when they are
    // identical.
    if (u_toupper(a[i]) != u_toupper(b[i])) return false;
  }
  return true;
}

constexpr std::u16string_view windowsImages[] = {
    u"\\System32\\osk.exe",
    u"\\SystemApps\\MicrosoftWindows.Client.CBS_cw5n1h2txyewy\\TextInputHost.exe",
    u"\\SystemApps\\MicrosoftWindows.Client.Core_cw5n1h2txyewy\\TextInputHost.exe",
    u"\\SystemApps\\InputApp_cw5n1h2txyewy\\InputApp.exe",
};
constexpr std::u16string_view commonFilesImage = u"\\microsoft shared\\ink\\TabTip.exe";

// GetWindowsDirectoryW into 260 units: a longer directory does not fit.
constexpr std::size_t windowsDirectoryBuffer = 260;

}  // namespace

bool isOnScreenKeyboardImage(std::u16string_view imagePath, std::u16string_view windowsDirectory,
                             std::u16string_view commonProgramFiles) {
  if (imagePath.empty()) return false;
  // One of the 260 units is taken by the terminating null, so a directory of 259 units still fits
  // and one of 260 does not.
  if (windowsDirectory.empty() || windowsDirectory.size() >= windowsDirectoryBuffer) return false;
  for (const auto image : windowsImages) {
    if (equalsOrdinalIgnoringCase(imagePath, std::u16string(windowsDirectory) + std::u16string(image))) return true;
  }
  // With the common folder unknown, only the Windows images can match.
  return !commonProgramFiles.empty() &&
         equalsOrdinalIgnoringCase(imagePath, std::u16string(commonProgramFiles) + std::u16string(commonFilesImage));
}

bool isOnScreenKeyboardWindow(platform::input::WindowHandle window) {
  if (window == 0) return false;
  try {
    const auto owner = platform::input::windowThreadProcessId(window);
    // Process id 0 names no program whose image could be read.
    if (!owner || owner->processId == 0) return false;
    const std::u16string image = platform::uia::processImagePath(owner->processId);
    return isOnScreenKeyboardImage(image, platform::uia::windowsDirectory(),
                                   platform::uia::commonProgramFilesDirectory());
  } catch (...) {
    // A window whose owner cannot be read is not taken for an on-screen keyboard.
    return false;
  }
}

}  // namespace murmurquill
